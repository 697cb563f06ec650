// The interpreter context (BDS): one movable global block per interpreter instance.
#pragma once
#include "engine/values.h"
#include <ddeml.h>

constexpr uint64_t CONTEXT_MIN_SIZE = 82304;   // phase 0's answer
constexpr int SCRATCH_TEXT = 2050;
constexpr int MAX_FRAMES = 100;
constexpr int MAX_SCOPES = 101;
constexpr int PARENTSTART = 1000;
constexpr int UDFSTART = 4000;
constexpr int ADDONSTART = 10000;
constexpr int DDE_CHANNELS = 10;

// The host's callback for its functions and hook events (ParentFunctionCallback), in the call form
// of extender entry points: window, module, interface constant, op, answer callback, services block,
// per-extender data word, argument cells, argument count, answer slot.
struct KeywordEntry;
using ParentCallback = int32_t(__cdecl *)(HWND, HINSTANCE, uint32_t, int32_t, void *, void *, void *, void *,
                                         uint32_t, void *);

struct VarScope {
  uint16_t id;
  HGLOBAL handle;   // 0: entry free
  uint32_t serial;
  uint32_t tick;
  uint16_t capacity;
  uint16_t used;
  uint16_t mark;
};

struct StructFrame {
  uint32_t kind;         // If 10001/10002, While 728, For 496, ForEach 497, Switch 695, GoSub 2900x, UDF 29500, Call 344
  uint64_t resume;       // resume offset
  uint64_t lineStart;    // start offset of the line that opened the frame
  HGLOBAL script;        // script buffer
  uint16_t function;     // user function index, 65535 none
  uint32_t skip;         // 0 running, 1 skip to next branch, 2 skip all, 4 continue, 8 break
  uint32_t breakable;    // saved breakable flag
  int64_t extra;         // loop variable, switch value or returned flag
  uint16_t body;         // the function's body was being read
  uint16_t collectionSlot;  // ForEach: slot of the temporary collection variable, 0 none
};

struct ForEachLevelState {
  uint64_t savedText;    // heap offset of the saved collection text
  int64_t position;
  void *enumerator;
  uint64_t stamp;        // identity stamp of the array being walked
};

// An open file of FileOpen; free when handle is 0.
struct FileSlot {
  uint64_t handle;
  uint64_t mode;            // 1 read, 4 write, 2 end seen, 8 end returned, 16 written
  HGLOBAL buffer;           // the read buffer's block, locked while the slot is open
  char *ansiStart;
  char *ansiCursor;
  wchar_t *wideStart;
  wchar_t *wideCursor;
  uint32_t bufferSize;      // in characters; 0 without a buffer
  uint32_t encoding;        // 0 ANSI, 1 UTF-16LE, 2 UTF-16BE
  uint32_t unicodeResult;   // reading slots: lines come back as Unicode text
};
constexpr int FILE_SLOT_COUNT = 128;

// A binary buffer of BinaryAlloc; free when memory is 0. The data stays locked while the slot is in use.
struct BinaryBuffer {
  HGLOBAL memory;
  uint8_t *data;
  BSTR comString;           // made from the buffer for a COM call, freed by that call's conversion
  SAFEARRAY *comArray;
  int32_t size;
  int32_t eod;              // end of data, 0 <= eod <= size
  uint32_t comType;         // 0 none, 1 to 11 (BinaryOleType)
  uint32_t comDirection;    // bit 0 in, bit 1 out
};
constexpr int BINARY_BUFFER_COUNT = 128;
constexpr int DLL_STRUCT_COUNT = 128;
// A named pipe a script opened; free when handle is null. Only handles in this table are accepted
// back from a script, so that a stray number never reaches another handle of the process.
struct PipeSlot {
  HANDLE handle;
  uint32_t server;   // 1 a server end (overlapped), 0 a client end
};
constexpr int PIPE_SLOT_COUNT = 128;

struct BDS {
  // Variable access
  VarSlot *VarTable;                 // locked current variable table (slot 0)
  // Per-statement state: every statement reads or writes these, so they share few cache lines.
  void *CompiledLines;               // statements compiled once per text (engine/compiled_lines.cpp)
  const char *tokenStart;            // where the last token began (putback returns there)
  KeywordEntry *HostKeywordTable;    // ParentFunctionTable
  const char *prog;                  // scan position in the current line
  int64_t LineOffset;
  uint8_t *HeapBase;
  uint64_t HeapEnd;
  uint64_t StatementLineStart;       // line start and script of the running statement
  HGLOBAL StatementScript;
  uint64_t *ScanOffsetPointer;       // scan offset and end offset of the running loop
  uint64_t EndOffset;
  HGLOBAL LastLineScript;
  const char *StatementTextPointer;  // text of the statement being run, for error reports
  char *CurrentLine;                 // line buffer of the innermost running loop
  uint64_t PumpDueTick;              // GetTickCount64 from which the statement loop pumps again
  const VarSlot *FoundSlotTable;     // FindVarSlot's last find, tried first: its table and slot
  uintptr_t StackLow, StackHigh;     // stack reservation of the thread of the last routine call
  uint32_t StatementKind;            // code of the last structure statement and its condition (trace)
  uint32_t CurrentUdfBody;
  int32_t UdfCount;
  int32_t nNextExtEntry;
  uint32_t UnaryAmpersand;
  uint32_t DefineNameMode;
  uint32_t PersistentNameMode;
  uint32_t ObjectFlag;
  uint32_t AssignState;
  uint32_t HostHooks;                // HostHookFlags
  uint32_t TerminateFlag;
  uint32_t UserBreakFlag;
  uint32_t ForceContinue;
  uint32_t InnerErrorNumber;         // UnderlyingErrorNumber
  int32_t FrameDepth;
  int32_t IfState;
  uint32_t Breakable;
  uint32_t ConditionFlag;
  uint32_t DefiningUdf;
  uint32_t PendingError;
  uint32_t DebugStep;
  uint32_t StatementEcho;            // every statement echoed to the debugger output
  uint32_t PumpNow;                  // RequestPump: the next statement end pumps at once
  uint32_t CompiledLinesOff;         // 1: every statement is read from its text
  uint32_t LastAssignMark;
  int32_t FoundSlot;
  uint32_t TraceMode;
  uint32_t ExclusiveMode;
  uint32_t PumpOptions;
  uint32_t ExecuteActive;             // the Execute statement is running its statement
  uint32_t NoDialogMode;
  int32_t UdfCallDepth;
  uint16_t CurrentUdf;
  uint16_t delim_type;               // keyword id of the last class-1 token
  uint16_t VarTableUsed;
  uint16_t CurrentScope;
  uint16_t VarTableCapacity;
  uint16_t ErrorNumber;
  uint16_t PrevErrorNumber;
  uint16_t NestedKeyword;            // Then or Else while the statement after it runs
  uint16_t LastLineFunction;
  resultants LastValue;
  uint32_t LastValueKept;            // LastValue holds a statement's value (trace, step debugger)
  uint32_t FunctionBodyWrites;       // function bodies made, freed or rewritten (a GoTo's target kept)
  int32_t DebugWords[11];
  uint8_t token_type;                // class of the last token

  ParentCallback HostCallback;       // ParentFunctionCallback

  // Function records
  HGLOBAL UdfBlocks[32];
  void *UdfRecords[512];
  int32_t UdfHighestBlock;
  alignas(8) uint8_t FunctionNameIndex[5264];  // keyword lookup's index of user, extender and host function names

  // Scratch texts
  char WorkText1[SCRATCH_TEXT];
  char WorkText2[SCRATCH_TEXT];
  char DetailText[SCRATCH_TEXT];
  char ErrorText[SCRATCH_TEXT];
  char ErrorMessageText[SCRATCH_TEXT];

  // Windows and cursors
  HWND HostWindow;
  HWND ScriptWindow;
  // Window lookups: the name looked for, each enumerated title, the match
  char TitlePattern[SCRATCH_TEXT];
  char TitleText[SCRATCH_TEXT];
  HWND FoundWindow;
  int32_t DefaultWindowBottom;
  HCURSOR WaitCursor;
  HCURSOR ArrowCursor;
  HCURSOR CurrentCursor;

  // Token state (tokenizer)
  char token[SCRATCH_TEXT + 1];
  char NameBuffer[VARNAMESIZE + 1];

  // Host hand-over
  HGLOBAL ContextHandle;
  HGLOBAL VarTableHandle;
  uint32_t CurrentSerial;
  uint32_t CurrentTick;
  uint32_t SerialCounter;
  HINSTANCE HostInstance;
  uint32_t HostDialogMode;
  char ProductName[20];
  char SettingsSection[20];
  char SettingsFile[20];

  // Error state
  uint32_t RunError;
  int32_t RunResult;
  int32_t ErrorMode;
  uint32_t LastErrorNumber;
  uint32_t StopRequested;
  uint32_t StopCode;
  uint32_t TerminationOptions;
  char TerminationText[256];
  int32_t CancelHandlerMode;
  int32_t ErrorHandlerMode;
  int32_t ExecuteErrorMode;
  char CancelHandlerName[32];
  char ErrorHandlerName[32];
  uint32_t HandlerKind;
  char ExtenderErrorText[256];
  uint32_t ReportUserBreak;
  uint32_t ErrorShownFlag;            // an error was reported and the user chose to go on

  // Error reports (no-dialog mode, extra error information)
  char ErrorLogPath[260];
  char LastMessageText[SCRATCH_TEXT];
  char LastMessageCaption[SCRATCH_TEXT];
  HGLOBAL MoreErrorInfo;
  uint32_t SupportPageOption;
  char SupportPageAddress[256];
  uint32_t BrowserFound;
  char ErrorSourceText[261];
  uint32_t Sounds;
  char ErrorLineText[16];            // line number of the last error as text, for the traceback

  // String heap
  uint8_t *HeapRegion;
  uint8_t *HostHeapDescriptor;

  // Structure stack
  StructFrame Frames[MAX_FRAMES + 1];

  // Script loading and the statement loop
  uint32_t IncludeMode;              // IncludeOptions
  char SourceFileName[261];
  uint32_t SourceFileNameSets;       // changes of SourceFileName from outside the routine calls
  char CurrentDirectory[SCRATCH_TEXT];
  uint32_t SkipDefinition;
  uint32_t FirstLine;
  int32_t CallDepth;
  int64_t CurrentLineNumber;
  uint32_t BreakOptions;

  // Loaded modules and extenders
  HMODULE DllHandles[10];
  int32_t DllCount;
  HMODULE ExtenderModules[32];
  int32_t ExtenderProtocol[32];
  int32_t ExtenderCount;
  uint32_t ExtenderData[32];         // each extender's own word; its address goes with every call
  KeywordEntry *ExtenderRows;        // this context's extender function table, null until needed
  uint32_t DllLastError;             // GetLastError after the last DllCall

  // Variable scopes
  VarScope Scopes[MAX_SCOPES];
  HGLOBAL SpareVarTables[MAX_SCOPES];   // tables of ended functions, kept for the next one of that scope
  SIZE_T SpareVarTableBytes[MAX_SCOPES];
  uint16_t FirstFreeScopeHint;          // every function scope below it is taken (0: none known)

  // Run state
  ForEachLevelState ForEachLevel[MAX_FRAMES + 1];

  // Data builtins (builtins/data; defaults in data_settings.cpp)
  uint32_t CodePage;
  int32_t Decimals;
  int32_t DefaultMapSize;
  char ListDelimiterA;
  wchar_t ListDelimiterW;
  uint32_t NativeCallbackCount;     // callbacks passed to DllCalls still running
  struct DllCallbackRecord **DllCallbacks;   // 512 slots, allocated by the first DllCallbackCreate
  int32_t DllCallbackHighWater;     // one more than the highest slot used since the last full release
  volatile LONG ForeignCallbackCalls;   // calls of a callback from another thread, counted there
  struct DllStructSlot *DllStructs[DLL_STRUCT_COUNT];
  int32_t DllStructHighWater;   // one more than the highest slot used since the last full release
  BinaryBuffer BinaryBuffers[BINARY_BUFFER_COUNT];
  HMODULE CngLibrary;
  FARPROC CngEntries[8];

  // File builtins (builtins/files; defaults in file_settings.cpp)
  int32_t FileReadShareMode;
  int32_t FileWriteShareMode;
  int32_t FileBufferSize;
  int32_t LineTerminator;
  uint32_t FourDigitYear;
  uint32_t FileTimeOption;
  int32_t FileMaskMode;
  uint32_t ShowHiddenFiles;
  uint32_t SizeFormat;               // 1: sizes as 64-bit integers in the bits of the double field
  SYSTEMTIME LastFileTime;           // local; year 0 when the time could not be converted
  uint16_t LastFileDosDate;
  uint16_t LastFileDosTime;
  char CopyAttributeText[32];
  int32_t CopyAnswer;                // remembered answer of the replace prompt for one copy or move
  HGLOBAL CopyBufferHandle;          // FileAppend's copy buffer while the builtin runs
  uint8_t *CopyBuffer;
  uint32_t CopyBufferSize;
  uint32_t LastPipeError;   // Windows error of the last failed pipe builtin
  uint32_t IniBroadcast;    // 1 while IniWrite announces a change of WIN.INI
  void *RestartManager;     // the Restart Manager's entry points (builtins/files/file_locks.h)
  FileSlot FileSlots[FILE_SLOT_COUNT];
  PipeSlot PipeSlots[PIPE_SLOT_COUNT];

  // Windows, keys and mouse (builtins/windows; defaults in window_settings.cpp)
  int32_t SendKeyDelay;
  int32_t SendKeyWaitIdle;
  int32_t SendKeyConsoleMode;
  int32_t MouseClickDelay;
  int32_t WindowRetries;
  int32_t WinWaitDelay;
  int32_t WinActionDelay;
  int32_t ActivateMethod;
  int32_t OwnWindowActivateMethod;
  uint32_t UseSendInput;
  char CounterProcess[80];
  char CounterIdProcess[80];
  UINT_PTR DummyTimer;               // timer of the foreground helper dialog while it lives
  // Window lists, built in two passes: the first counts ItemizeSize, the second fills ItemizeOut
  int32_t ItemizeFill;
  uint32_t ItemizeSize;
  char *ItemizeOutA;
  wchar_t *ItemizeOutW;
  char ItemizeDelimiterA;
  wchar_t ItemizeDelimiterW;
  int32_t ItemizeMultiple;
  int32_t ItemizeHidden;
  int32_t ItemizeReturnType;
  DWORD ProcIdFilter;
  int32_t ProcIdFlags;
  char ItemText[SCRATCH_TEXT];
  // Input-block suspension
  uint32_t IgnoreInputState;
  BOOL(WINAPI *BlockInputEntry)(BOOL);
  // Key waits and the foreground SendKey saw last
  uint32_t WaitKeyCount;
  uint16_t WaitKeyList[101];         // positions 1 to 100: virtual key, 0x2000 Alt, 0x4000 Ctrl, 0x8000 Shift
  HWND SendKeyLastWindow;
  char SendKeyLastTitle[80];
  uint32_t SendKeyIdleFlag;          // wait for that window's input idle before each token
  uint32_t SendKeyNoPump;            // a console window is in front: no pumping, no pauses
  // WinArrange's windows and their new rectangles, in z-order
  struct ArrangeEntry {
    HWND window;
    int32_t left, top, right, bottom;
  } ArrangeEntries[12];
  uint32_t ArrangeCount;

  // Processes, registry and system (builtins/system; defaults in system_settings.cpp)
  uint32_t RunExitCode;              // exit code of the last program a Run builtin waited for
  int32_t InputIdleTimeout;          // RunStartupWait
  int32_t RegistryView;
  struct RegKeyEntry *RegKeys;       // keys the script opened, closed at shut-down
  uint32_t RegKeyCapacity;
  uint32_t NewConsoleMode;
  HANDLE ImpersonationToken;         // user token that programs start under, handed to extenders
  uint32_t ImpersonationOptions;     // bit 0: starts under the token name the interactive desktop
  HWINSTA SavedWindowStation;        // the process's window station while an impersonation token is held
  uint32_t CreationFlags;            // process-creation flags of every start (default 0x20)
  int32_t DdeTimeout;                // milliseconds a DDE transaction waits
  DWORD DdeInstance;                 // the DDEML client instance, made by the first DDEInitiate
  uint32_t DdeInitialised;
  struct DdeConversationSlot {       // channels 1 to 10
    HCONV conversation;              // 0: the channel is free
    HSZ application;
    HSZ topic;
  } DdeSlots[DDE_CHANNELS];
  uint32_t MediaNotifyDone;          // the notification of a PlayMedia command has arrived

  // Dialogs and prompts (dialogs; defaults in dialog_settings.cpp)
  uint32_t PrettyDialogs;
  int32_t DefaultGuiFontFlag;
  char ButtonNamesA[2][25];          // one-shot OK and Cancel captions set by ButtonNames
  wchar_t ButtonNamesW[2][25];
  uint32_t ButtonNamesPending;
  uint32_t ButtonNamesPendingW;
  uint32_t RequireFileSelection;     // file list boxes need an existing file selected (default 1)
  int32_t DialogFontMode;            // 1 fixed-pitch item lists, 2 GUI font prompts
  uint32_t ListMultiSelect;          // item lists allow several selections (default 1)
  int32_t DialogSysMenuFlags;
  int32_t DialogCloseValue;          // value of closing a Dialog from its system menu (default 1)
  int32_t AskTextBoxPlacement[4];    // for the next AskTextBox
  void *PromptState;                 // the texts of the prompt that is up (dialogs/prompt_frame.h)
  uint32_t WideDialogFlag;           // a line prompt runs from its UTF-16 worker
  int32_t DisplayTimeLeft;           // milliseconds the Display box still waits; Display's answer
  uint32_t DisplayHidden;            // the Display box runs without a window
  int32_t LastDialogX, LastDialogY;  // where the last Dialog window stood, in dialog units (-1 none)
  HWND DialogFocusWindow;            // the running Dialog's focused control, kept while it is inactive
  uint32_t CallbackPumpFlags;        // bits 0 and 1 while a dialog callback runs
  char DialogName[20];               // the template name of the running Dialog (at most 19 characters)
  int32_t DialogResult;              // the button value the running Dialog ends with
  int32_t DialogCallbackScope;       // the variable scope Dialog was called in (-1 outside Dialog)
  uint32_t EngineObjectMode;         // set only by a host that runs the library as an engine object
  void *OldDialogState;              // the running DialogBox or 4.0/5.0 Dialog (dialogs/dialog_old.h)

  uint32_t OleInitialized;           // 1 this context started OLE, 2 the thread's apartment was usable as it was
  class CDotNet *DotNetHost;         // the context's CLR host, made on first use (com/clr_host.h)

  // Host services (host; defaults in host_settings.cpp)
  char TraceFile[260];
  uint32_t TraceOptions;             // TraceFlags: 1 no tick counts, 2 error dumps, 4 keyword-lookup dumps
  char DebuggerText[256];
  // Trace and step-debugger state (host/trace.cpp, host/debugger.cpp)
  uint32_t TraceStartTick;           // 0 until the trace header was written, once per context
  uint32_t SavedTraceMode;           // trace mode when the running function or called script began
  uint16_t TraceErrorNumber;         // the traced statement's error; 10000 added while a stop is reported
  uint16_t LastTracedUdf;
  uint16_t TracedCallUdf;            // the function a call entry names
  // The outcome of the last statement run before a skipped stretch: skipped statements overwrite
  // StatementKind and the error number, but the entry written after them is the earlier one's.
  uint32_t TraceOutcomeKept;
  uint32_t TraceKindKept, TraceBitKept;
  uint16_t TraceErrorKept;
  uint32_t DebugStartedFlag;
  struct {
    RECT rect;
    uint32_t valid;
  } DebugDialogRect;
  char StatementText[2050];          // the statement whose trace entry is written next
  char PreviousStatementText[2050];  // the statement the step debugger shows as just executed
  int32_t ScriptControlValue;        // kept for the script only

  // Late-bound entry points
  LONG(WINAPI *RegDeleteKeyExWEntry)(HKEY, LPCWSTR, REGSAM, DWORD);
  HANDLE(WINAPI *CreateWaitableTimerWEntry)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR);
  BOOL(WINAPI *SetWaitableTimerEntry)(HANDLE, const LARGE_INTEGER *, LONG, PTIMERAPCROUTINE, LPVOID, BOOL);
  BOOL(WINAPI *CancelWaitableTimerEntry)(HANDLE);
  HMODULE VideoLibrary;
  FARPROC DrawDibEntries[4];
};

static_assert(sizeof(BDS) <= CONTEXT_MIN_SIZE, "the context must fit the size phase 0 answers");

// Locks the context block of a handle; null when it cannot be locked.
inline BDS *LockContext(HGLOBAL h) { return h ? static_cast<BDS *>(GlobalLock(h)) : nullptr; }
inline void UnlockContext(HGLOBAL h) { GlobalUnlock(h); }

// The library's module instance (set by DllMain; the executable's own in unit tests).
HINSTANCE LibraryInstance();
void SetLibraryInstance(HINSTANCE h);
