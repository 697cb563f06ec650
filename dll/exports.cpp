// The DLL's C exports that hosts and extenders call: each runs the library's function and catches
// what it throws, so that no C++ exception unwinds into the caller (dll/KVRUN64I.def maps the
// exported names to these). The library calls the plain functions itself.
#include "builtins/data/arrays.h"
#include "builtins/data/dates.h"
#include "engine/entry.h"
#include "engine/evaluator.h"
#include "engine/messages.h"
#include "engine/no_throw.h"
#include "engine/string_heap.h"
#include "engine/tokenizer.h"
#include "engine/variables.h"
#include "host/host_services.h"
#include "host/menus.h"

extern "C" {

// Each function here passes its arguments unchanged to the library function of the same job, as a
// lambda that NoThrow runs. The first plain value given to NoThrow is the answer for a call that
// threw, so it has to be one the caller reads as failure: 0 in general, -1 where 0 can be a real
// answer. The functions that read tokens, variables or expressions also hand NoThrow their
// context. Nothing is kept between calls; whatever state there is lives in the context or in the
// library.
int64_t ExportDoDaDllInit(HWND window, HGLOBAL context, uint64_t value3, int16_t phase, uint64_t value5,
                          const char *text6, const char *text7) {
  return NoThrow(int64_t(0), [&] { return DoDaDllInit(window, context, value3, phase, value5, text6, text7); });
}

int64_t ExportProcessDaBatBuffer(HWND window, HGLOBAL context, HGLOBAL script, ParentCallback callback,
                                 KeywordEntry *hostTable) {
  return NoThrow(int64_t(0), [&] { return ProcessDaBatBuffer(window, context, script, callback, hostTable); });
}

int64_t ExportDLLServices(HGLOBAL context, uint16_t request, void *p1, void *p2, int64_t p3, uint64_t p4) {
  return NoThrow(int64_t(0), [&] { return DLLServices(context, request, p1, p2, p3, p4); });
}

// A call that throws gives offset 0, the same type of answer as a successful one, so the caller
// has to test for 0 before using it.
uint64_t ExportVMalloc(BDS *ctx, uint64_t size) {
  return NoThrow(uint64_t(0), [&] { return VMalloc(ctx, size); });
}

// The library function returns nothing, while NoThrow passes a value through; the lambda's 0 only
// fills that place and is dropped.
void ExportVFree(BDS *ctx, uint64_t offset) {
  NoThrow(0, [&] {
    VFree(ctx, offset);
    return 0;
  });
}

uint32_t ExportLoadMyString(BDS *ctx, HINSTANCE module, uint32_t id, char *buf, uint32_t size) {
  return NoThrow(uint32_t(0), [&] { return LoadMyStringEx(ctx, module, id, buf, size); });
}

int32_t ExportParseYMDHMS(const char *text, int32_t *fields, int32_t level, int32_t twoDigit) {
  return NoThrow(int32_t(0), [&] { return ParseYMDHMS(text, fields, level, twoDigit); });
}

// The fallback is -1 because slot 0 is a valid index into VarTable; callers test for a negative
// slot.
int ExportFindVar(BDS *ctx, const char *name, int record) {
  return NoThrow(ctx, -1, [&] { return find_var(ctx, name, record); });
}

int64_t ExportGetToken(BDS *ctx) {
  return NoThrow(ctx, int64_t(0), [&] { return get_token(ctx); });
}

int64_t ExportPutback(BDS *ctx) {
  return NoThrow(ctx, int64_t(0), [&] { return putback(ctx); });
}

int32_t ExportGetStringToken(BDS *ctx) {
  return NoThrow(ctx, int32_t(0), [&] { return get_string_token(ctx); });
}

// The result is written through the pointer, so the 0 returned by the lambda carries no meaning.
// After a throw, result may be only partly filled.
void ExportProcessSubExpression(BDS *ctx, resultants *result, int assignAllowed, int pointerTarget,
                                void *handlerRecord) {
  NoThrow(ctx, 0, [&] {
    ProcessSubExpression(ctx, result, assignAllowed, pointerTarget, handlerRecord);
    return 0;
  });
}

// Failure is a negative number here, as the element store in engine/assignment.cpp also tests with
// < 0; a fallback of 0 would pass for success.
int ExportCreateMyArray(BDS *ctx, void *cell, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4, uint32_t d5,
                        uint8_t flags, int32_t count) {
  return NoThrow(ctx, -1, [&] { return CreateMyArray(ctx, cell, d1, d2, d3, d4, d5, flags, count); });
}

uint64_t ExportLoadStandardMenu(HGLOBAL context, HWND owner, uint16_t firstId, uint16_t lastId, MenuFileRecord *record,
                                const char *caption, MenuHotKeyTable *hotKeys, uint64_t menu) {
  return NoThrow(uint64_t(0),
                 [&] { return LoadStandardMenu(context, owner, firstId, lastId, record, caption, hotKeys, menu); });
}

uint64_t ExportParseStandardMenu(HGLOBAL context, HWND owner, uint16_t id, uint32_t startup, uint16_t firstId,
                                 uint64_t reserved, MenuFileRecord *record, const char *caption) {
  return NoThrow(uint64_t(0),
                 [&] { return ParseStandardMenu(context, owner, id, startup, firstId, reserved, record, caption); });
}

// The fallback is -1, unlike the 0 of the other menu functions, so a throw can be told from an
// answer of 0.
int32_t ExportMenuSelectProcessing(HGLOBAL context, HWND window, uint64_t selection, HMENU menu, uint16_t firstId,
                                   uint16_t lastId, char *buffer, uint16_t size, MenuFileRecord *record,
                                   uint32_t useGivenMenu) {
  return NoThrow(int32_t(-1), [&] {
    return MenuSelectProcessing(context, window, selection, menu, firstId, lastId, buffer, size, record, useGivenMenu);
  });
}

int32_t ExportHotKeyCheck(HGLOBAL context, HWND window, uint16_t message, uint16_t key, MenuHotKeyTable *table) {
  return NoThrow(int32_t(0), [&] { return HotKeyCheck(context, window, message, key, table); });
}

}  // extern "C"
