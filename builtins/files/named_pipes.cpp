/*
 * Lets a script hold both ends of message pipes, kept in ctx->PipeSlots and known to the script by
 * their handle as a 32-bit integer. Create and open fill a free slot only on success, the other
 * calls look the slot up through FindPipe, and closing empties it again. Server reads and writes
 * are overlapped and run under a PipeIo, whereas the client end is synchronous and polls before it
 * reads. Waits pump window messages and end early when ctx->TerminateFlag is set. Failures pass
 * through PipeFailure, which keeps the error that PipeInfo later reports.
 */
#include "builtins/files/named_pipes.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "engine/error_report.h"
#include "engine/message_pump.h"
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD PIPE_BUFFER_SIZE = 512;
constexpr DWORD PIPE_INSTANCES = 100;
constexpr DWORD PIPE_CLIENT_TIMEOUT_MS = 1000;
constexpr DWORD RETRY_PAUSE_MS = 250;
// Pause between two polls of a client pipe, so that a long wait does not spin.
constexpr DWORD POLL_PAUSE_MS = 10;

// These errors mean that no partner is connected or the handle is unusable, so waiting longer
// would not help. Callers use the answer to choose between the error text and the timer text.
bool IsBrokenPipe(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_LISTENING || error == ERROR_PIPE_NOT_CONNECTED ||
         error == ERROR_INVALID_HANDLE;
}

void SetHandleResult(resultants *result, HANDLE h) {
  result->i = int32_t(intptr_t(h));
  result->type = TF_INT;
}

void SetOne(resultants *result) {
  result->i = 1;
  result->type = TF_INT;
}

// Keeps the error for PipeInfo, records it with its label and gives the failure text.
void PipeFailure(BDS *ctx, resultants *result, DWORD error, const char *label, const char *text) {
  ctx->LastPipeError = error;
  if (label) LogApiError(ctx, error, label, 0);
  SetResultText<char>(ctx, result, text);
}

// The pipe behind a script's number, when the context opened it on that side; else null.
PipeSlot *FindPipe(BDS *ctx, int32_t handle, bool server) {
  // A free slot has a null handle, so a script's 0 would otherwise match the first empty one.
  if (!handle) return nullptr;
  HANDLE h = reinterpret_cast<HANDLE>(intptr_t(handle));   // handles travel as sign-extended 32 bits
  for (auto &slot : ctx->PipeSlots)
    if (slot.handle == h) return (slot.server != 0) == server ? &slot : nullptr;
  return nullptr;
}

PipeSlot *FreePipeSlot(BDS *ctx) {
  for (auto &slot : ctx->PipeSlots)
    if (!slot.handle) return &slot;
  return nullptr;
}

// The clock starts when the object is built, so one Deadline covers all the retries and waits of a
// call. A total of 0 has passed at once.
struct Deadline {
  DWORD total;
  DWORD start = GetTickCount();
  explicit Deadline(int32_t seconds) : total(PipeTimeoutMs(seconds)) {}
  bool Infinite() const { return total == INFINITE; }
  DWORD Spent() const { return GetTickCount() - start; }   // unsigned: right across a wrap
  bool Passed() const { return !Infinite() && Spent() >= total; }
  DWORD Left() const {
    if (Infinite()) return INFINITE;
    DWORD spent = Spent();
    // Comparing first keeps the unsigned subtraction from wrapping into a huge wait once the time
    // is over.
    return spent >= total ? 0 : total - spent;
  }
};

// An overlapped operation on a server pipe with its manual-reset event. An operation still
// running when the record goes is cancelled and waited for, since the system writes into the
// record (and the caller's buffer) when it ends.
struct PipeIo {
  HANDLE pipe;
  OVERLAPPED ov{};
  bool pending = false;
  // When the event cannot be created, hEvent stays null; the read, write and create paths test it
  // before they start an operation.
  explicit PipeIo(HANDLE h) : pipe(h) { ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr); }
  ~PipeIo() {
    // The operation has to end before its event is closed, because the system signals that event
    // on completion.
    Cancel();
    if (ov.hEvent) CloseHandle(ov.hEvent);
  }
  PipeIo(const PipeIo &) = delete;
  PipeIo &operator=(const PipeIo &) = delete;
  // Marks the operation started when the call succeeded or went pending.
  void Started(BOOL ok, DWORD error) { pending = ok || error == ERROR_IO_PENDING || error == ERROR_MORE_DATA; }
  void Cancel() {
    if (!pending) return;
    DWORD n;
    if (CallCancelIo(pipe)) GetOverlappedResult(pipe, &ov, &n, TRUE);
    pending = false;
  }
  // The finished operation's answer: true with the byte count, or false with the error.
  bool Result(DWORD *count, DWORD *error) {
    *count = 0;
    if (GetOverlappedResult(pipe, &ov, count, FALSE)) {
      pending = false;
      return true;
    }
    *error = GetLastError();
    // An incomplete operation stays marked as pending, so the destructor still cancels it; any
    // other error means it has ended.
    if (*error != ERROR_IO_INCOMPLETE) pending = false;
    return false;
  }
};

enum class Waited { Signalled, TimedOut, Terminated };

// Waits for the event, pumping the thread's messages whenever they arrive.
Waited WaitForPipeEvent(BDS *ctx, HANDLE event, const Deadline &deadline) {
  for (;;) {
    // Left is worked out anew on each round, so arriving messages do not extend the time-out.
    DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, deadline.Left(), QS_ALLINPUT);
    // A failed wait is also answered as signalled; the caller then asks for the operation's
    // result, which tells what really happened.
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) return Waited::Signalled;
    if (r == WAIT_TIMEOUT) return Waited::TimedOut;
    PumpMessages(ctx);
    if (ctx->TerminateFlag) return Waited::Terminated;
    // Messages that keep arriving could keep the wait from ever answering with a time-out, so the
    // clock is checked here as well.
    if (deadline.Passed()) return Waited::TimedOut;
  }
}

// Pause between two tries; false when the terminate flag is set.
bool PauseBetweenTries(BDS *ctx, DWORD ms) {
  // Handling messages can set the terminate flag, so it is tested after the pump and again after
  // the pause.
  PumpMessages(ctx);
  if (!ctx->TerminateFlag) WaitWithMessages(ctx, ms);
  return !ctx->TerminateFlag;
}

// A message buffer of count bytes plus room for the terminator; null with 1588.
char *NewMessageBuffer(BDS *ctx, DWORD count, DWORD extra) {
  char *buf = static_cast<char *>(malloc(size_t(count) + extra));
  if (!buf) ctx->ErrorNumber = ERR_NO_MEMORY;
  return buf;
}

// The received bytes up to the first NUL become the result.
void SetMessageResult(BDS *ctx, resultants *result, const char *bytes, DWORD count) {
  // The bytes come from the pipe without a guaranteed NUL, so the search for one is bounded by the
  // count received.
  SetResultText<char>(ctx, result, bytes, strnlen(bytes, count));
}

void ClosePipe(PipeSlot *slot) {
  CloseHandle(slot->handle);
  *slot = {};
}

}  // namespace

DWORD PipeTimeoutMs(int32_t seconds) {
  if (seconds == -1) return INFINITE;
  if (seconds < -1) return 0;
  // The cap keeps the product within 32 bits: 86400 seconds give 86,400,000 ms, while 5,000,000
  // seconds would wrap. It also keeps a finite time from ever equalling INFINITE.
  if (seconds > 86400) seconds = 86400;
  return DWORD(seconds) * 1000;
}

BOOL CallCancelIo(HANDLE handle) {
  using CancelIoFn = BOOL(WINAPI *)(HANDLE);
  static const CancelIoFn cancelIo =
      reinterpret_cast<CancelIoFn>(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("KERNEL32.DLL"), "CancelIo")));
  return cancelIo ? cancelIo(handle) : 0;
}

void PipeServerCreate(BDS *ctx, resultants *result, const char *name, int32_t timeout) {
  static constexpr char CREATE_LABEL[] = "PipeServerCreate: CreateNamedPipe";
  PipeSlot *slot = FreePipeSlot(ctx);
  if (!slot) return PipeFailure(ctx, result, ERROR_TOO_MANY_OPEN_FILES, CREATE_LABEL, PIPE_ERROR_TEXT);
  // The TRUE makes the handle inheritable by child processes; the null descriptor gives the pipe
  // default security.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE h = CreateNamedPipeA(name ? name : "", PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_INSTANCES,
                              PIPE_BUFFER_SIZE, PIPE_BUFFER_SIZE, PIPE_CLIENT_TIMEOUT_MS, &inheritable);
  if (h == INVALID_HANDLE_VALUE) return PipeFailure(ctx, result, GetLastError(), CREATE_LABEL, PIPE_ERROR_TEXT);

  const Deadline deadline(timeout);
  bool connected = false, failed = false;
  DWORD error = 0;
  {
    // The inner block ends the record, and with it a connect still pending, before the handle is
    // closed further down.
    PipeIo io(h);
    if (!io.ov.hEvent) {
      error = GetLastError();
      failed = true;
    }
    while (!failed && !connected) {
      // A new connect is started only when none is running, since the record can serve just one
      // operation at a time.
      if (!io.pending) {
        BOOL ok = ConnectNamedPipe(h, &io.ov);
        error = ok ? 0 : GetLastError();
        // A client may arrive between the creation of the pipe and this call; Windows reports that
        // as ERROR_PIPE_CONNECTED, which is a success here.
        if (ok || error == ERROR_PIPE_CONNECTED) {
          connected = true;
          break;
        }
        io.pending = error == ERROR_IO_PENDING;
        // A client that came and went leaves the pipe closing: free it for the next one.
        if (error == ERROR_NO_DATA) DisconnectNamedPipe(h);
      }
      if (io.pending) {
        Waited w = WaitForPipeEvent(ctx, io.ov.hEvent, deadline);
        if (w == Waited::Terminated) break;
        if (w == Waited::TimedOut) break;
        DWORD n, failure = 0;
        if (io.Result(&n, &failure)) {
          connected = true;
          break;
        }
        error = failure;
      } else if (!PauseBetweenTries(ctx, POLL_PAUSE_MS)) {
        break;
      }
      // The test stands at the end of the round, so even a time-out of 0 makes one attempt.
      if (ctx->TerminateFlag || deadline.Passed()) break;
    }
  }
  // Termination wins even over a client that has just connected: the pipe is closed and the result
  // cell stays as it was.
  if (ctx->TerminateFlag) {
    CloseHandle(h);
    return;
  }
  if (!connected) {
    CloseHandle(h);
    return PipeFailure(ctx, result, error, "PipeServerCreate: ConnectNamedPipe",
                       failed ? PIPE_ERROR_TEXT : PIPE_TIMER_TEXT);
  }
  *slot = {h, 1};
  SetHandleResult(result, h);
}

// Reads one message in two steps because its length is not known beforehand. A one-byte read waits
// for the message, the peek then tells how much of it is left, and a second read fetches that into
// a buffer of the right size. For "hello" the first read takes "h", the peek reports 4, and the
// result is 1 + 4 bytes long.
void PipeServerRead(BDS *ctx, resultants *result, int32_t handle, int32_t timeout) {
  static constexpr char FIRST_LABEL[] = "PipeServerRead: ReadFile (1)";
  PipeSlot *slot = FindPipe(ctx, handle, true);
  if (!slot) return PipeFailure(ctx, result, ERROR_INVALID_HANDLE, FIRST_LABEL, PIPE_ERROR_TEXT);
  HANDLE h = slot->handle;
  const Deadline deadline(timeout);
  enum { Reading, Received, Failed, TimedOut } state = Reading;
  char first = 0;
  DWORD got = 0, rest = 0, error = 0;
  {
    PipeIo io(h);
    if (!io.ov.hEvent) {
      error = GetLastError();
      state = Failed;
    }
    while (state == Reading) {
      BOOL ok = ReadFile(h, &first, 1, nullptr, &io.ov);
      error = ok ? 0 : GetLastError();
      // ERROR_MORE_DATA counts as started too, so a message longer than one byte goes on to Result
      // and the peek below.
      io.Started(ok, error);
      if (io.pending) {
        Waited w = WaitForPipeEvent(ctx, io.ov.hEvent, deadline);
        if (w == Waited::Terminated) break;
        if (w == Waited::TimedOut) {
          state = TimedOut;
          break;
        }
        if (io.Result(&got, &error)) {
          state = Received;   // the whole message: one byte, or none
        } else if (error == ERROR_MORE_DATA) {
          DWORD left = 0;
          // The last argument receives the bytes left in this message alone, so a following
          // message is not drawn in.
          if (PeekNamedPipe(h, nullptr, 0, nullptr, nullptr, &left)) {
            rest = left;
            state = Received;
          } else {
            error = GetLastError();
            state = Failed;
          }
        } else if (error == ERROR_HANDLE_EOF) {
          got = 0;
          state = Received;
        } else {
          state = Failed;
        }
      } else if (error == ERROR_HANDLE_EOF) {
        got = 0;
        state = Received;
      } else if (error == ERROR_INVALID_USER_BUFFER || error == ERROR_NOT_ENOUGH_MEMORY) {
        // A shortage of system resources may pass, so the read is tried again until the deadline.
        if (!PauseBetweenTries(ctx, RETRY_PAUSE_MS)) break;
        if (deadline.Passed()) state = TimedOut;
      } else {
        state = Failed;
      }
    }
  }
  // Once the first byte has been taken out of the pipe the message is still delivered, even under
  // the terminate flag; dropping it would leave the next read in the middle of a message.
  if (ctx->TerminateFlag && state != Received) return;
  if (state != Received) {
    // The text depends on the error, not on the state, so failures that do not mean a lost partner
    // also give the timer text.
    return PipeFailure(ctx, result, error, FIRST_LABEL, IsBrokenPipe(error) ? PIPE_ERROR_TEXT : PIPE_TIMER_TEXT);
  }
  if (!rest) {
    char one[2] = {first, 0};
    return SetMessageResult(ctx, result, one, got);
  }
  char *buf = NewMessageBuffer(ctx, rest, 2);
  if (!buf) return;
  buf[0] = first;
  DWORD more = 0;
  bool ok;
  {
    PipeIo io(h);
    ok = io.ov.hEvent != nullptr;
    if (!ok) error = GetLastError();
    if (ok) {
      BOOL started = ReadFile(h, buf + 1, rest, nullptr, &io.ov);
      error = started ? 0 : GetLastError();
      io.Started(started, error);
      // This wait has no time limit and pumps no messages; the peek has already found the rest of
      // the message in the pipe.
      ok = io.pending && GetOverlappedResult(h, &io.ov, &more, TRUE);
      if (io.pending && !ok) error = GetLastError();
      // The wait above has ended the operation either way, so the destructor has nothing to
      // cancel.
      io.pending = false;
    }
  }
  if (ok) SetMessageResult(ctx, result, buf, 1 + more);
  else PipeFailure(ctx, result, error, "PipeServerRead: ReadFile (2)", PIPE_ERROR_TEXT);
  free(buf);
}

void PipeServerWrite(BDS *ctx, resultants *result, int32_t handle, const char *text) {
  static constexpr char LABEL[] = "PipeServerWrite: WriteFile";
  PipeSlot *slot = FindPipe(ctx, handle, true);
  if (!slot) return PipeFailure(ctx, result, ERROR_INVALID_HANDLE, LABEL, PIPE_ERROR_TEXT);
  HANDLE h = slot->handle;
  if (!text) text = "";
  bool written = false;
  DWORD error = 0;
  {
    PipeIo io(h);
    if (!io.ov.hEvent) {
      error = GetLastError();
    } else {
      // The terminator is not sent, so an empty text goes out as a message of zero bytes.
      BOOL ok = WriteFile(h, text, DWORD(strlen(text)), nullptr, &io.ov);
      error = ok ? 0 : GetLastError();
      io.Started(ok, error);
      if (io.pending) {
        // The wait has no limit except termination. Returning here destroys the record, which
        // cancels the write, and leaves the result cell untouched.
        if (WaitForPipeEvent(ctx, io.ov.hEvent, Deadline(-1)) == Waited::Terminated) return;
        DWORD n;
        written = io.Result(&n, &error);
      }
    }
  }
  if (written) SetOne(result);
  else PipeFailure(ctx, result, error, LABEL, PIPE_ERROR_TEXT);
}

// Waits for the client to leave before closing, because disconnecting discards whatever the client
// has not read yet. When the time runs out the pipe is closed all the same, and only the result
// differs.
void PipeServerClose(BDS *ctx, resultants *result, int32_t handle, int32_t timeout) {
  PipeSlot *slot = FindPipe(ctx, handle, true);
  if (!slot) return PipeFailure(ctx, result, ERROR_INVALID_HANDLE, nullptr, PIPE_ERROR_TEXT);
  HANDLE h = slot->handle;
  // In no-wait mode ConnectNamedPipe returns at once and serves as a probe: it reports
  // ERROR_PIPE_CONNECTED while the client is there and ERROR_NO_DATA once the client has closed
  // its end.
  DWORD mode = PIPE_READMODE_MESSAGE | PIPE_NOWAIT;
  SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
  const Deadline deadline(timeout);
  bool gone = false;
  {
    PipeIo io(h);
    for (;;) {
      BOOL ok = ConnectNamedPipe(h, io.ov.hEvent ? &io.ov : nullptr);
      DWORD error = ok ? 0 : GetLastError();
      io.pending = error == ERROR_IO_PENDING;
      if (ok || IsBrokenPipe(error) || error == ERROR_IO_PENDING || error == ERROR_NO_DATA) {
        gone = true;
        break;
      }
      if (!PauseBetweenTries(ctx, RETRY_PAUSE_MS) || deadline.Passed()) break;
    }
  }
  // With the client still connected, termination leaves the pipe open in its slot, where
  // CloseAllPipes can find it.
  if (ctx->TerminateFlag && !gone) return;
  DisconnectNamedPipe(h);
  ClosePipe(slot);
  if (gone) SetOne(result);
  else SetResultText<char>(ctx, result, PIPE_TIMER_TEXT);
}

void PipeClientOpen(BDS *ctx, resultants *result, const char *name, int32_t timeout) {
  static constexpr char LABEL[] = "PipeClientOpen: CreateFile";
  PipeSlot *slot = FreePipeSlot(ctx);
  if (!slot) return PipeFailure(ctx, result, ERROR_TOO_MANY_OPEN_FILES, LABEL, PIPE_ERROR_TEXT);
  const Deadline deadline(timeout);
  HANDLE h;
  for (;;) {
    // The file is opened without the overlapped flag, which is why the client's later reads and
    // writes are synchronous. Any failure is retried until the deadline, so a client may start
    // before its server.
    h = CreateFileA(name ? name : "", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    // The error is fetched before the pause, whose own system calls could overwrite it.
    DWORD error = GetLastError();
    if (!PauseBetweenTries(ctx, POLL_PAUSE_MS)) return;
    if (deadline.Passed()) return PipeFailure(ctx, result, error, LABEL, PIPE_TIMER_TEXT);
  }
  // A name that is no pipe would open a file or device: writing messages into it corrupts it.
  if (GetFileType(h) != FILE_TYPE_PIPE) {
    CloseHandle(h);
    return PipeFailure(ctx, result, ERROR_BAD_PIPE, LABEL, PIPE_ERROR_TEXT);
  }
  // A client end starts in byte mode; message mode makes each read stop at the end of one message.
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
  *slot = {h, 0};
  SetHandleResult(result, h);
}

void PipeClientSendRecvData(BDS *ctx, resultants *result, int32_t handle, const char *text, int32_t timeout) {
  static constexpr char WRITE_LABEL[] = "PipeClientSendRecvData: WriteFile";
  static constexpr char PEEK_LABEL[] = "PipeClientSendRecvData: PeekNamedPipe";
  PipeSlot *slot = FindPipe(ctx, handle, false);
  if (!slot) return PipeFailure(ctx, result, ERROR_INVALID_HANDLE, WRITE_LABEL, PIPE_ERROR_TEXT);
  HANDLE h = slot->handle;
  if (!text) text = "";
  DWORD count = 0;
  if (!WriteFile(h, text, DWORD(strlen(text)), &count, nullptr))
    return PipeFailure(ctx, result, GetLastError(), WRITE_LABEL, PIPE_ERROR_TEXT);

  // The clock starts after the write, so the time-out covers only the wait for the reply.
  const Deadline deadline(timeout);
  DWORD available = 0, error = 0;
  bool peekFailed = false;
  for (;;) {
    // A read on this synchronous handle would block without pumping messages, so the pipe is
    // polled until bytes are there.
    peekFailed = !PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr);
    if (peekFailed) {
      available = 0;
      error = GetLastError();
      if (IsBrokenPipe(error)) break;
    } else if (available > 0) {
      break;
    }
    if (!PauseBetweenTries(ctx, POLL_PAUSE_MS)) return;
    if (deadline.Passed()) break;
  }
  if (peekFailed)
    return PipeFailure(ctx, result, error, PEEK_LABEL, IsBrokenPipe(error) ? PIPE_ERROR_TEXT : PIPE_TIMER_TEXT);
  if (!available) return PipeFailure(ctx, result, 0, PEEK_LABEL, PIPE_TIMER_TEXT);

  // The count covers all bytes waiting in the pipe, so the buffer holds at least the first
  // message. With replies of 5 and 3 bytes waiting, 8 are allocated, the read returns 5, and the
  // second reply stays for the next call.
  char *buf = NewMessageBuffer(ctx, available, 1);
  if (!buf) return;
  DWORD got = 0;
  if (ReadFile(h, buf, available, &got, nullptr)) SetMessageResult(ctx, result, buf, got);
  else PipeFailure(ctx, result, GetLastError(), "PipeClientSendRecvData: ReadFile", PIPE_ERROR_TEXT);
  free(buf);
}

int32_t PipeClientClose(BDS *ctx, int32_t handle) {
  PipeSlot *slot = FindPipe(ctx, handle, false);
  if (!slot) {
    // No result cell is involved here, so the error is stored directly and not logged.
    ctx->LastPipeError = ERROR_INVALID_HANDLE;
    return 0;
  }
  ClosePipe(slot);
  return 1;
}

int32_t PipeInfo(BDS *ctx, int32_t request, int32_t) {
  // Asking does not clear the error, and successful calls do not reset it either.
  if (request == 0) return int32_t(ctx->LastPipeError);
  ctx->ErrorNumber = ERR_BAD_REQUEST;
  return 0;
}

void CloseAllPipes(BDS *ctx) {
  for (auto &slot : ctx->PipeSlots) {
    if (!slot.handle) continue;
    // Unlike PipeServerClose this does not wait for clients, so data they have not read is lost.
    if (slot.server) DisconnectNamedPipe(slot.handle);
    ClosePipe(&slot);
  }
}
