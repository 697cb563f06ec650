// The line cache: compiled lines by text, and the lines of scripts read before by offset.
#include "engine/compiled_lines_internal.h"

using namespace lines;

namespace lines {

const CompiledLine *LookUpLine(BDS *ctx, LineCache *cache, const char *text) {
  size_t n = 0;
  while (text[n] && n <= TEXT_MAX) ++n;
  if (n > TEXT_MAX) return nullptr;
  const uint32_t hash = NameHash(text, int(n));
  size_t i = hash & (TABLE_SLOTS - 1);
  for (; cache->table[i]; i = (i + 1) & (TABLE_SLOTS - 1)) {
    CompiledLine *line = cache->table[i];
    if (line->hash != hash || line->text.size() != n || memcmp(line->text.data(), text, n)) continue;
    if (SameMeanings(ctx, *line)) return line;
    cache->owned.push_back(NewLine(ctx, text, n, hash));
    return cache->table[i] = cache->owned.back().get();
  }
  if (cache->count >= LINES_MAX) {
    if (cache->active) return nullptr;
    cache->Clear();
    for (i = hash & (TABLE_SLOTS - 1); cache->table[i]; i = (i + 1) & (TABLE_SLOTS - 1)) {
    }
  }
  cache->owned.push_back(NewLine(ctx, text, n, hash));
  ++cache->count;
  return cache->table[i] = cache->owned.back().get();
}

}  // namespace lines


namespace lines {

[[gnu::noinline]] const CompiledLine *FindUnhintedLine(BDS *ctx, const char *text) {
  if (CompilingOff(ctx)) return nullptr;
  LineCache *cache = CacheOf(ctx);
  if (!cache) ctx->CompiledLines = cache = new LineCache;
  cache->hintText = nullptr;
  cache->hintLine = nullptr;
  // A statement inside the running one: its text is the rest of that line.
  const CompiledLine *outer = cache->current;
  const char *outerText = cache->currentText;
  if (!outer || text <= outerText || text >= outerText + outer->text.size()) return LookUpLine(ctx, cache, text);
  const uint32_t offset = uint32_t(text - outerText);
  // A line has a statement or two inside it: a plain walk (an unrolled search costs more to enter).
  auto at = outer->nested.begin();
  while (at != outer->nested.end() && at->first != offset) ++at;
  if (at != outer->nested.end() && SameMeanings(ctx, *at->second)) return at->second;
  const CompiledLine *found = LookUpLine(ctx, cache, text);
  if (found && at != outer->nested.end()) at->second = found;
  else if (found && outer->nested.size() < SEGMENTS_MAX) outer->nested.emplace_back(offset, found);
  return found;
}

}  // namespace

// The line just recalled into this text comes back at once: compiling was on when it was recalled,
// and a host hook in between drops the hint (DropLineHint).
const CompiledLine *FindCompiledLine(BDS *ctx, const char *text) {
  LineCache *cache = CacheOf(ctx);
  if (cache && cache->hintText == text && cache->hintLine) {
    const CompiledLine *hint = cache->hintLine;
    cache->hintText = nullptr;
    cache->hintLine = nullptr;
    if (SameMeanings(ctx, *hint)) return hint;
  }
  return FindUnhintedLine(ctx, text);
}

void DropLineHint(BDS *ctx) {
  if (LineCache *cache = CacheOf(ctx)) cache->hintText = nullptr, cache->hintLine = nullptr;
}

CompiledLineScope::CompiledLineScope(BDS *ctx, const CompiledLine *line, const char *text)
    : cache_(ctx->CompiledLines), line_(nullptr), text_(nullptr) {
  if (!cache_) return;
  LineCache *cache = static_cast<LineCache *>(cache_);
  line_ = cache->current;
  text_ = cache->currentText;
  cache->current = line;
  cache->currentText = text;
  ++cache->active;
}

CompiledLineScope::~CompiledLineScope() {
  if (!cache_) return;
  LineCache *cache = static_cast<LineCache *>(cache_);
  cache->current = line_;
  cache->currentText = text_;
  --cache->active;
}

namespace lines {

// The line remembered at the offset, while the script's bytes there are still the ones read; or null.
[[gnu::always_inline]] inline const KnownLine *KnownAt(BDS *ctx, LineCache *cache, HGLOBAL script, uint64_t base,
                                                       uint64_t offset, const uint8_t *raw, uint64_t rawSize, bool body) {
  const KnownLine &k = cache->known[KnownSlot(script, base, offset)];
  if (k.script != script || k.base != base || k.offset != offset || k.next > rawSize) return nullptr;
  if (!(body && k.body && k.bodyWrites == ctx->FunctionBodyWrites) && !SameBytes(raw + offset, k.raw.data(), k.raw.size()))
    return nullptr;
  return &k;
}

}  // namespace

bool RecallLine(BDS *ctx, HGLOBAL script, uint64_t base, uint64_t offset, const uint8_t *raw, uint64_t rawSize,
                bool body, char *line, uint64_t *lineStart, uint64_t *next) {
  LineCache *cache = CacheOf(ctx);
  if (!cache) return false;
  cache->hintText = nullptr;
  cache->hintLine = nullptr;
  if (CompilingOff(ctx)) return false;
  const KnownLine *found = KnownAt(ctx, cache, script, base, offset, raw, rawSize, body);
  if (!found) return false;
  // The loop passes over a comment as it is (a loop reads its comments again and again): the known
  // line after it comes back in its place.
  while (found->text[0] == ';') {
    const KnownLine *after = KnownAt(ctx, cache, script, base, found->next, raw, rawSize, body);
    if (!after) break;
    found = after;
  }
  const KnownLine &k = *found;
  CopyBytes(line, k.text.c_str(), k.text.size() + 1);
  *lineStart = k.lineStart;
  *next = k.next;
  cache->hintText = line;
  cache->hintLine = k.compiled;
  return true;
}

void RememberLine(BDS *ctx, HGLOBAL script, uint64_t base, uint64_t offset, const uint8_t *raw, uint64_t next,
                  bool body, const char *line, uint64_t lineStart) {
  if (next <= offset || next - offset > TEXT_MAX) return;
  const CompiledLine *compiled = FindCompiledLine(ctx, line);
  LineCache *cache = CacheOf(ctx);
  if (!compiled || !cache) return;
  KnownLine &k = cache->known[KnownSlot(script, base, offset)];
  k.script = script;
  k.base = base;
  k.offset = offset;
  k.lineStart = lineStart;
  k.next = next;
  k.body = body;
  k.bodyWrites = ctx->FunctionBodyWrites;
  k.raw.assign(reinterpret_cast<const char *>(raw + offset), size_t(next - offset));
  k.text = line;
  k.compiled = compiled;
  cache->hintText = line;
  cache->hintLine = compiled;
}

void FreeCompiledLines(BDS *ctx) {
  delete CacheOf(ctx);
  ctx->CompiledLines = nullptr;
}
