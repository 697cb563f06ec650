// Service entry for hosts and extenders.
#pragma once
#include "engine/context.h"

extern "C" int64_t DLLServices(HGLOBAL context, uint16_t request, void *p1, void *p2, int64_t p3, uint64_t p4);
// The final error of the last run as request 4 reports it.
uint32_t FinalRunError(const BDS *ctx);
