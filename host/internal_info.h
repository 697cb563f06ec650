// The internal-information report of IntControl 77 and the trace dumps.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"

constexpr int64_t INTERNAL_INFO_UNDEFINED = -999;   // an undefined request in dump mode

// Report mode (dump 0): a count request answers the count; a list request puts its items,
// separated by TAB, into the result cell and answers 1. Dump mode: the request's line (a count
// formatted into its text, or the heading and the items each after CR LF) goes into the result
// cell. 0 on error: 1622 for an undefined request in report mode, 3096 when the heap is full;
// INTERNAL_INFO_UNDEFINED without an error for an undefined request in dump mode.
int64_t InternalInfoText(BDS *ctx, resultants *result, uint32_t request, uint32_t option, int dump);
