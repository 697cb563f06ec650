// The statement executor: structure statements, immediate statements and the structure stack.
#pragma once
#include "engine/context.h"
#include "engine/keywords.h"

// Frame kinds: the keyword ids of the opening statements, and the If, GoSub and call frames.
enum : uint32_t {
  FRAME_IF = 10001,
  FRAME_ELSE = 10002,   // the same If after its block Else
  FRAME_WHILE = KeywordId("while"),
  FRAME_FOR = KeywordId("for"),
  FRAME_FOREACH = KeywordId("foreach"),
  FRAME_SWITCH = KeywordId("switch"),
  FRAME_CALL = KeywordId("call"),
  FRAME_GOSUB = 29000,   // + 0, 1 or 3: the IF state when it was opened (0, 1, none)
  FRAME_UDF = 29500,
};

// Skip states of a frame.
enum : uint32_t { SKIP_NONE = 0, SKIP_BRANCH = 1, SKIP_ALL = 2, SKIP_CONTINUE = 4, SKIP_BREAK = 8 };

inline bool IsGoSubFrame(uint32_t kind) { return kind == 29000 || kind == 29001 || kind == 29003; }
// GoSub frame kind for an IF state, and the IF state a kind gives back.
inline uint32_t GoSubFrameKind(int32_t ifState) { return ifState == 0 ? 29000 : ifState == 1 ? 29001 : 29003; }
inline int32_t GoSubIfState(uint32_t kind) { return kind == 29000 ? 0 : kind == 29001 ? 1 : -1; }

// The skip state of the innermost frame (0 with an empty stack).
inline uint32_t InnermostSkip(const BDS *ctx) {
  return ctx->FrameDepth > 0 && ctx->FrameDepth <= MAX_FRAMES ? ctx->Frames[ctx->FrameDepth - 1].skip : 0;
}

// One statement: the cell for its value, where it stands (its line and its place there, the loop's
// read position, script and end), whether its text may be compiled, and whether the innermost
// structure passes over it.
struct Statement {
  BDS *ctx;
  resultants *result;
  char *line;
  uint64_t position;
  uint64_t *scan;
  uint64_t lineStart;
  HGLOBAL script;
  uint64_t end;
  int noCache;
  uint32_t skip;   // set by ExecuteStatement
};

// Runs the statement at s.line + s.position. *s.scan is where the loop reads on; setting it makes
// the loop continue at another line. 1 done, 0 failed or stopped (ErrorNumber), -1 Return ended
// the routine.
int ExecuteStatement(Statement &s);

// Opens a frame for the running statement: its breakable field keeps the current breakable flag.
// Null with 3353 when 100 frames are open.
StructFrame *PushFrame(BDS *ctx, uint32_t kind, uint64_t resume, uint64_t lineStart, HGLOBAL script);
// Closes the innermost frame (a ForEach frame's level is released).
void PopFrame(BDS *ctx);

// Frees the temporary collection variable of a ForEach (a slot marked 0x800) and, when the frame
// at that level is a ForEach, the level's saved state.
void ReleaseForeachLevel(BDS *ctx, uint16_t collectionSlot, int level);
// 1 when a ForEach frame lies above the innermost user-function frame.
int IsInsideForEach(BDS *ctx);
// For a collection written through a pointer (*name. or *name[), appends the pointer variable's
// text to text, so that different pointers give different texts. 1 when it appended.
int GetForEachVarName(BDS *ctx, const char *expression, char *text, size_t size);
