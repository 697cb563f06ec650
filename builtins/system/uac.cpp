/*
 * Answers User Account Control questions about the current process, a command line or the host
 * executable. The elevation level comes from the process token, and the prompt test from trying to
 * create the process suspended. The manifest queries share one path: find the host's file name,
 * load its manifest as a resource and cut one attribute out of the text. The signature query needs
 * only the file name and leaves that path early.
 */
#include "builtins/system/uac.h"
#include "engine/error_numbers.h"
#include "builtins/data/string_primitives.h"
#include "builtins/data/strings_text.h"
#include "engine/process_state.h"
#include <wintrust.h>

int32_t UacElevationLevel(BDS *ctx) {
  (void)ctx;
  // Elevation types exist from Windows version 6 on; older systems answer "unknown", as do
  // failures to open or query the token.
  if (Os().major < 6) return 0;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
  DWORD type = 0, size = 0;
  BOOL ok = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size);
  CloseHandle(token);
  return ok ? int32_t(type) : 0;
}

namespace {

// The longest command line the system starts: 32,767 units with the terminator.
constexpr size_t COMMAND_LINE_UNITS = 32766;

// The command line with each run of blanks outside double quotes made one blank. The start tries
// a program name at every blank of an unquoted line, so a long run would cost one search each;
// the program is stopped before it runs, so its arguments do not matter.
std::wstring OneBlankPerRun(const wchar_t *line) {
  // Only the first blank of a run is copied, as it stands, space or tab. Three blanks between two
  // words become one, while three inside quotes stay, because names there may contain them.
  std::wstring out;
  bool quoted = false;
  for (const wchar_t *p = line; *p; ++p) {
    const bool blank = *p == L' ' || *p == L'\t';
    // The test against line keeps p[-1] from reading before the start of the text.
    if (blank && !quoted && p != line && (p[-1] == L' ' || p[-1] == L'\t')) continue;
    if (*p == L'"') quoted = !quoted;
    out += *p;
  }
  return out;
}

}  // namespace

// The system itself decides: CreateProcessW refuses with error 740 when the program needs
// elevation. The length limit applies to the text as given, before runs of blanks are shortened.
int32_t UacExePromptTest(BDS *ctx, const wchar_t *commandLine) {
  (void)ctx;
  if (Os().major < 6) return -1;
  if (!commandLine) commandLine = L"";
  if (wcslen(commandLine) > COMMAND_LINE_UNITS) return -1;
  std::wstring command = OneBlankPerRun(commandLine);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not the
  // caller's constant text. CREATE_SUSPENDED keeps the main thread from running before the process
  // is ended.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi))
    return GetLastError() == 740 /* ERROR_ELEVATION_REQUIRED */ ? 1 : -1;
  HANDLE stop = OpenProcess(PROCESS_TERMINATE, FALSE, pi.dwProcessId);
  // The handle opened for termination is preferred; the one from the creation serves when that
  // open fails.
  TerminateProcess(stop ? stop : pi.hProcess, 0);
  if (stop) CloseHandle(stop);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

int LoadResourceFromFile(BDS *ctx, const char *path, char *buffer, uint32_t size) {
  (void)ctx;
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  // Loaded as a data file, the module is mapped for its resources and none of its code runs.
  HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return 0;
  int found = 0;
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const char *text = loaded ? static_cast<const char *>(LockResource(loaded)) : nullptr;
  if (text && text[0]) {
    // The resource need not end in a NUL: copy no more than it holds.
    DWORD bytes = SizeofResource(module, resource);
    // One byte is kept for the terminator: with a size of 1280, a resource of 2000 bytes is cut to
    // 1279.
    uint32_t n = bytes < size - 1 ? uint32_t(bytes) : size - 1;
    memcpy(buffer, text, n);
    buffer[n] = 0;
    found = 1;
  }
  // The text pointer leads into the mapped module, so the copy has to be complete before this
  // call.
  FreeLibrary(module);
  return found;
}

// A missing library or entry point answers 0, the same as a signature that does not verify. The
// function is looked up at run time, so the program needs no link to the library.
int VerifyFileSignature(BDS *ctx, const char *path) {
  (void)ctx;
  using Verify = LONG(WINAPI *)(HWND, GUID *, void *);
  HMODULE library = LoadLibraryA("wintrust.dll");
  if (!library) return 0;
  auto verify = reinterpret_cast<Verify>(reinterpret_cast<void *>(GetProcAddress(library, "WinVerifyTrust")));
  int verified = 0;
  if (verify) {
    wchar_t wide[MAX_PATH + 1] = {};
    MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
    wide[MAX_PATH] = 0;
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = wide;
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = 0;
    data.dwProvFlags = 0x100;   // WTD_SAFER_FLAG
    GUID action = {0xaac56b, 0xcd44, 0x11d0, {0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee}};   // generic verify v2
    verified = verify(nullptr, &action, &data) == 0;
  }
  FreeLibrary(library);
  return verified;
}

// The attribute argument ends with the opening quote, so the value begins right behind the match.
// With " level=\"" the text level="asInvoker" yields asInvoker.
std::string ManifestAttribute(const char *manifest, const char *attribute) {
  if (!FindSubstrA(manifest, "requestedExecutionLevel")) return "";
  const char *at = FindSubstrA(manifest, attribute);
  if (!at) return "";
  at += strlen(attribute);
  const char *end = FindCharA(at, '"');
  return end ? std::string(at, size_t(end - at)) : std::string();
}

void UacManifestSettings(BDS *ctx, resultants *result, int32_t request) {
  if (request < 0 || request > 3) {
    ctx->ErrorNumber = ERR_BAD_REQUEST;
    return;
  }
  char host[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, host, MAX_PATH + 1);
  // A path too long for the buffer makes the call return 261, the buffer size; the terminator then
  // goes to the last element, index 260. A failure returns 0 and leaves an empty name.
  host[n <= MAX_PATH ? n : MAX_PATH] = 0;
  if (request == 3) {
    InitValue(ctx, result, CELL_TEMP, VerifyFileSignature(ctx, host));
    return;
  }
  char manifest[MANIFEST_CHARS];
  int found = LoadResourceFromFile(ctx, host, manifest, MANIFEST_CHARS);
  if (request == 0) {
    InitValue(ctx, result, CELL_TEMP, found);
    return;
  }
  // Requests 1 and 2 answer with text, 0 and 3 with a number. A host without a manifest gives an
  // empty text and no error.
  std::string value = found ? ManifestAttribute(manifest, request == 1 ? " level=\"" : " uiAccess=\"") : "";
  SetResultText<char>(ctx, result, value.c_str(), value.size());
}
