// The line runner: one statement of a line and the error handling that follows it.
#pragma once
#include "engine/context.h"

// Runs the statement at line + position (ExecuteStatement) and applies the cancel and error
// handlers, the error classes and ErrorMode. substitution 2 means the line came from a %variable%
// substitution (no cached label references then). The result cell receives the statement's value.
// 1 go on, 0 stop, -1 a Return ended the routine.
int ExecuteLine(BDS *ctx, resultants *result, char *line, uint64_t position, uint64_t *scanOffset,
                uint64_t lineStart, HGLOBAL script, uint64_t endOffset, int substitution);
