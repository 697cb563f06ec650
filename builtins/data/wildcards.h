// The wildcard matcher: "*" matches any run of characters (also none), "?" exactly one, every
// other pattern character itself ignoring case. The match is anchored at the first character of
// the text, not at its end. Lengths are bytes (A) or UTF-16 units (W); 0 means no match, and so
// does an empty text or pattern.
#pragma once
#include "engine/context.h"

// The length of the matched part; the whole length of the text whenever the pattern can match
// all of it, so that a caller who needs a whole match compares the answer with that length.
// Otherwise the first match (below). The context is not used.
int32_t WildMatchA(BDS *ctx, const char *text, const char *pattern);
int32_t WildMatchW(BDS *ctx, const wchar_t *text, const wchar_t *pattern);

// The first match: each "*" takes as little as lets the rest of the pattern match, and a "*"
// that ends the pattern takes the rest of the text.
int32_t WildMatchFirstA(const char *text, const char *pattern);
int32_t WildMatchFirstW(const wchar_t *text, const wchar_t *pattern);
