#include "engine/statement_loop.h"

// Stand-in until the line reader and the line runner exist: runs nothing.
int RunStatementLoop(BDS *, HGLOBAL, uint64_t, resultants *) { return 1; }
