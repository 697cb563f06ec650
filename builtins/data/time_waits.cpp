// Waiting for a date-time or a number of seconds while the host's windows stay responsive.
#include <cinttypes>
#include "engine/error_numbers.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include "builtins/data/dates.h"
#include "engine/error_report.h"
#include "engine/message_pump.h"

namespace {

constexpr uint32_t PUMP_SUSPENDED = 0x2;   // PumpOptions: a dialog has disabled the window
constexpr DWORD WAIT_STEP_MS = 100;
constexpr DWORD TICK_TOP_UP_MS = 1000;
// One below INFINITE, so a clamped wait still ends.
constexpr double LONGEST_MS = 4294967294.0;          // the longest finite wait of the pumps
// Times 10,000,000 this gives 9.0e18, below the signed 64-bit limit of about 9.22e18.
constexpr double LONGEST_TIMER_SECONDS = 9.0e11;     // 100 ns units still fit 63 bits

void ReadClock(int32_t utc, SYSTEMTIME *st) {
  if (utc) GetSystemTime(st);
  else GetLocalTime(st);
}

void ClockFields(const SYSTEMTIME &st, int64_t f[6]) {
  f[0] = st.wYear, f[1] = st.wMonth, f[2] = st.wDay, f[3] = st.wHour, f[4] = st.wMinute, f[5] = st.wSecond;
}

// <0, 0 or >0 as the clock lies before, at or after the target.
int CompareClock(const SYSTEMTIME &st, const int32_t target[6]) {
  int64_t now[6];
  ClockFields(st, now);
  for (int i = 0; i < 6; ++i)
    if (now[i] != target[i]) return now[i] < target[i] ? -1 : 1;
  return 0;
}

// The sign is dropped, so -1.5 gives 1500. The limit is tested before the cast because a double
// beyond the DWORD range has no defined conversion.
DWORD Milliseconds(double seconds) {
  double ms = std::fabs(seconds) * 1000.0;
  return ms >= LONGEST_MS ? DWORD(LONGEST_MS) : DWORD(ms);
}

// The wait without waitable timers: whole seconds on the UTC clock, then the fraction, then what
// the tick count says is still missing.
int32_t ClockDelay(BDS *ctx, double seconds) {
  DWORD start = GetTickCount();
  double whole = std::floor(seconds);
  // For 2.75 seconds, whole is 2 and fraction is 750.
  DWORD fraction = DWORD((seconds - whole) * 1000.0);
  SYSTEMTIME st;
  GetSystemTime(&st);
  int64_t f[6];
  ClockFields(st, f);
  char now[YMDHMS_TEXT_SIZE], interval[48], target[YMDHMS_TEXT_SIZE];
  FormatYmdHms(now, sizeof now, f, 1);
  snprintf(interval, sizeof interval, "0:0:0:0:0:%.0f", whole);
  if (!TimeAddCore(ctx, now, interval, target, 1)) {
    ctx->ErrorNumber = ERR_DELAY_TARGET;
    return 0;
  }
  // The target has whole seconds only, so this can end early: started at 10.9 s, a delay of 2 ends
  // when the clock shows 12, after about 1.1 s. The tick check below adds the missing 0.9 s.
  TimeWait(ctx, target, 1);
  if (fraction >= 100) WaitWithMessages(ctx, fraction);
  DWORD wanted = Milliseconds(seconds), end = GetTickCount();
  // If the tick count wrapped during the wait, end is below start and the top-up is skipped.
  if (end >= start && end - start < wanted && !ctx->TerminateFlag) {
    DWORD rest = wanted - (end - start);
    WaitWithMessages(ctx, rest < TICK_TOP_UP_MS ? rest : TICK_TOP_UP_MS);
  }
  return 1;
}

}  // namespace

// Fills target and returns 1, or returns 0 for text that does not parse. The first parse only
// shows whether a date was given; the stricter one follows once that is known.
int TimeWaitTarget(BDS *ctx, const char *ymdhms, const SYSTEMTIME &now, int32_t target[6]) {
  int32_t f[6];
  if (!ymdhms || !*ymdhms || !ParseYMDHMS(ymdhms, f, YMD_CHECK_NONE, 0)) return 0;
  int colons = 0;
  for (const char *p = ymdhms; *p; ++p) colons += *p == ':';
  if (colons != 5) return 0;
  if (f[0] || f[1] || f[2]) return ParseYMDHMS(ymdhms, target, YMD_CHECK_FULL, 1);

  // A time of day: today, or tomorrow once it has passed.
  if (!ParseYMDHMS(ymdhms, f, YMD_CHECK_TIME, 1)) return 0;
  int64_t today[6];
  ClockFields(now, today);
  int64_t seconds = today[3] * 3600 + today[4] * 60 + today[5];
  today[3] = f[3], today[4] = f[4], today[5] = f[5];
  char text[YMDHMS_TEXT_SIZE];
  FormatYmdHms(text, sizeof text, today, 1);
  // Only a time strictly past moves on: at 23:00:00 (82800) a target of 07:00:00 (25200) means
  // tomorrow, while a target equal to the current second stays today.
  if (seconds > f[3] * 3600 + f[4] * 60 + f[5]) {
    char tomorrow[YMDHMS_TEXT_SIZE];
    if (!TimeAddCore(ctx, text, "00:00:01:00:00:00", tomorrow, 1)) return 0;
    memcpy(text, tomorrow, sizeof text);
  }
  return ParseYMDHMS(text, target, YMD_CHECK_FULL, 1);
}

int32_t TimeWait(BDS *ctx, const char *ymdhms, int32_t utc) {
  SYSTEMTIME st;
  ReadClock(utc, &st);
  int32_t target[6];
  if (!TimeWaitTarget(ctx, ymdhms, st, target)) {
    ctx->ErrorNumber = ERR_WAIT_FORMAT;
    return 0;
  }
  // The clock is read again after each step, so a changed system clock is followed. A target
  // already past still costs one pump and one step, and termination also returns 1.
  for (;;) {
    PumpMessages(ctx);
    if (ctx->TerminateFlag) break;
    WaitWithMessages(ctx, WAIT_STEP_MS);
    ReadClock(utc, &st);
    if (CompareClock(st, target) >= 0) break;
  }
  return 1;
}

// The duration is in units of 100 ns. Returns 1 only when the timer fired; missing entry points,
// an API failure and termination give 0.
int WaitableTimerDelay(BDS *ctx, int64_t duration) {
  if (!ctx->CreateWaitableTimerWEntry || !ctx->SetWaitableTimerEntry || !ctx->CancelWaitableTimerEntry) return 0;
  auto fail = [ctx](const char *operation) {
    LogApiError(ctx, GetLastError(), operation, 1);
    ctx->ErrorNumber = ERR_FUNCTION_FAILED;
  };
  HANDLE timer = ctx->CreateWaitableTimerWEntry(nullptr, TRUE, nullptr);
  if (!timer) {
    fail("CreateWaitableTimerW");
    return 0;
  }
  LARGE_INTEGER due;
  due.QuadPart = -duration;  // negative: relative to now
  int fired = 0;
  if (!ctx->SetWaitableTimerEntry(timer, &due, 0, nullptr, nullptr, FALSE)) {
    fail("SetWaitableTimer");
  } else {
    for (;;) {
      // WAIT_OBJECT_0 stands for the timer, the next value for message input, which is handled
      // before waiting again.
      DWORD r = MsgWaitForMultipleObjects(1, &timer, FALSE, INFINITE, QS_ALLINPUT);
      if (r == WAIT_OBJECT_0) {
        fired = 1;
        break;
      }
      if (r == WAIT_OBJECT_0 + 1) {
        // While suspended, messages stay unread here and only the time slice is given up.
        if (ctx->PumpOptions & PUMP_SUSPENDED) Sleep(0);
        else PumpMessagesFast(ctx);
        if (ctx->TerminateFlag) break;
        continue;
      }
      if (r == WAIT_FAILED) fail("MsgWaitForMultipleObjects");
      break;  // abandoned or failed
    }
  }
  ctx->CancelWaitableTimerEntry(timer);
  CloseHandle(timer);
  RequestPump(ctx);
  return fired;
}

int32_t TimeDelay(BDS *ctx, double seconds) {
  // A negative number selects the plain pump wait: -0.5 waits 500 ms.
  if (seconds < 0) {
    WaitWithMessages(ctx, Milliseconds(seconds));
    return 1;
  }
  if (!(seconds >= 0)) return 1;  // not a number: nothing to wait
  if (ctx->CreateWaitableTimerWEntry && ctx->SetWaitableTimerEntry && ctx->CancelWaitableTimerEntry) {
    double s = seconds < LONGEST_TIMER_SECONDS ? seconds : LONGEST_TIMER_SECONDS;
    // 2.5 seconds become 25,000,000 units. The result is ignored, so a timer failure shows only in
    // the error number and the log.
    WaitableTimerDelay(ctx, int64_t(s * 10000000.0));
    return 1;
  }
  return ClockDelay(ctx, seconds);
}
