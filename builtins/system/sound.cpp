/*
 * Plays sound events and wave files through PlaySound, sends MCI command strings for media and
 * MIDI, and reads or sets the speaker volume through the mixer API. SendMediaCommand is the centre
 * of the MCI part: it makes a notification window when the text asks for one, sends the command,
 * then waits until MediaNotifyDone is set in the shared context. Raised errors go to
 * ctx->ErrorNumber, which PlayMidi tests together with the returned MCI code, because a wait that
 * runs out still returns 0. A MIDI play that waits has to run as open, play and close under one
 * alias.
 */
#include "builtins/system/sound.h"
#include "builtins/data/strings_text.h"
#include "builtins/files/locate.h"
#include "engine/ansi_text.h"
#include "engine/error_handling.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/message_pump.h"
#include "engine/number_text.h"
#include <mmsystem.h>
#include <cstdio>
#include <cstring>

namespace {

constexpr int COMMAND_CHARS = 2049;
constexpr int RETURN_CHARS = 2050;
constexpr int32_t MODE_BITS = 0x1B;   // async, no default, loop, no stop
// The longest single sleep of the notification wait. It bounds how late a set TerminateFlag is
// seen when no message arrives to wake the thread.
constexpr DWORD NOTIFY_SLICE_MS = 100;
const char MIDI_ALIAS[] = "v5a2l3n6t";
constexpr uint32_t MIDI_NOTIFY_MARGIN_MS = 5000;

}  // namespace

// The event test comes first, so a registered event wins over a file of the same name. Only the
// existence of the event's key counts; its value is not read. With a nonzero size, path holds text
// only when the answer is File.
SoundSource FindSound(BDS *ctx, const char *name, bool quiet, char *path, uint32_t size) {
  if (size) path[0] = 0;
  if (name && *name) {
    char key[400];
    snprintf(key, sizeof key, "AppEvents\\Schemes\\Apps\\.Default\\%s\\.Current", name);
    HKEY k;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) == ERROR_SUCCESS) {
      RegCloseKey(k);
      return SoundSource::Event;
    }
    if (LocateFileA(ctx, path, name, size, 0) == LOCATE_FOUND) return SoundSource::File;
  }
  // LocateFileA may have written to the buffer before it gave up, so it is emptied again.
  if (size) path[0] = 0;
  return quiet ? SoundSource::Nothing : SoundSource::Default;
}

// The result of PlaySoundA is not used: the answer comes from ErrorNumber alone, so an error
// already pending gives 0 even when the sound plays. The exception is a quiet call that finds
// nothing to play, which answers 1.
int PlayWaveForm(BDS *ctx, const char *name, int32_t mode) {
  if (ctx->NoDialogMode) return 0;
  const uint16_t saved = ctx->ErrorNumber;
  const bool quiet = mode == PLAY_QUIET;
  DWORD flags = quiet ? SND_ASYNC | SND_NODEFAULT : DWORD(mode & MODE_BITS);
  // PlaySound needs SND_ASYNC with SND_LOOP, since a synchronous loop would never return. Mode 8
  // therefore plays as 9.
  if (flags & SND_LOOP) flags |= SND_ASYNC;
  char path[MAX_PATH + 1];
  const SoundSource source = FindSound(ctx, name, quiet, path, sizeof path);
  switch (source) {
    case SoundSource::Event: PlaySoundA(name, nullptr, flags | SND_ALIAS); break;
    case SoundSource::File: PlaySoundA(path, nullptr, flags | SND_FILENAME); break;
    case SoundSource::Default: PlaySoundA("SystemDefault", nullptr, flags | SND_ALIAS); break;
    case SoundSource::Nothing: break;
  }
  if (quiet) {
    // The file search can raise an error of its own. Quiet sounds accompany other work, such as
    // the box in ReportMediaError, and must not disturb the number that work relies on.
    ctx->ErrorNumber = saved;
    if (source == SoundSource::Nothing) return 1;
  }
  return ctx->ErrorNumber == 0;
}

// Splits the command at blanks and tests each word from the third on. "play tune.mid notify" gives
// 1, as NOTIFY is word 2; "open notify" gives 0, as there it is word 1.
int CommandAsksNotify(const char *command) {
  if (!command) return 0;
  int word = 0;
  for (const char *p = command; *p;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    const char *start = p;
    if (*p == '"') {
      // A quoted name is one word, whatever it holds.
      for (++p; *p && *p != '"'; ++p) {}
      if (*p) ++p;
    }
    while (*p && !IsBlank(*p)) ++p;
    // Words 0 and 1 are the command and its device (or file).
    if (word++ >= 2 && p - start == 6 && _strnicmp(start, "NOTIFY", 6) == 0) return 1;
  }
  return 0;
}

// Each round tests for completion first, then termination, then time, so a notification that has
// already arrived wins even when the time is up as well.
int WaitForMediaNotify(BDS *ctx, HWND window, uint32_t timeoutMs) {
  const DWORD start = GetTickCount();
  while (!ctx->MediaNotifyDone) {
    if (ctx->TerminateFlag) return 0;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
    // it gives 0x200, or 512 ms.
    const DWORD spent = GetTickCount() - start;
    if (spent >= timeoutMs) return -1;
    const DWORD left = timeoutMs - spent;
    // Sleeps until a message arrives or the slice ends. With 40 ms left it waits 40, not 100, so
    // the limit is not overrun by a whole slice.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, left < NOTIFY_SLICE_MS ? left : NOTIFY_SLICE_MS, QS_ALLINPUT);
    MSG m;
    while (window && PeekMessageA(&m, window, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    PumpMessages(ctx);
  }
  return 1;
}

namespace {

// An MCI error, reported as ErrorMode asks.
void ReportMediaError(BDS *ctx, MCIERROR error) {
  // Under @OFF the context stays untouched, and the caller learns of the failure only from the MCI
  // code.
  if (ctx->ErrorMode == ERRORMODE_OFF) return;
  ctx->InnerErrorNumber = MEDIA_ERROR_FOUND;
  ctx->LastErrorNumber = ERR_CALL_FAILED;
  char text[SCRATCH_TEXT] = "";
  if (!mciGetErrorStringA(error, text, sizeof text) || !text[0]) {
    ctx->ErrorNumber = ERR_SOUND_FILE_NOT_FOUND;
    return;
  }
  if (ctx->Sounds) PlayWaveForm(ctx, "SystemHand", PLAY_QUIET);
  // ReportMessage brings ScriptWindow to the front and lifts an input block around the box.
  const bool notifyMode = ctx->ErrorMode == ERRORMODE_NOTIFY;
  int answer = ReportMessage(ctx, ctx->HostWindow, text, "PlayMedia Error",
                             (notifyMode ? MB_OKCANCEL : MB_OK) | MB_SETFOREGROUND);
  // OK in notify mode leaves ErrorNumber as it was, while InnerErrorNumber keeps the "found" value
  // set above.
  if (notifyMode && answer == IDOK) return;
  ctx->ErrorNumber = ERR_CALL_FAILED;
  ctx->InnerErrorNumber = MEDIA_ERROR_SHOWN;
}

}  // namespace

// A return of 0 is not proof of success: a missing notification window and a timeout both return 0
// and show only in ErrorNumber. A wait ended by TerminateFlag returns 0 and raises nothing here.
uint32_t SendMediaCommand(BDS *ctx, const char *command, std::string &ret, uint32_t timeoutMs) {
  ret.clear();
  // Cleared before the command goes out. A value left from an earlier command would end the wait
  // at once, and clearing it later could lose a quick notification.
  ctx->MediaNotifyDone = 0;
  char text[COMMAND_CHARS + 1];
  lstrcpynA(text, command ? command : "", sizeof text);
  // Works on the local copy, so the caller's text keeps its case. File names inside the command
  // are upper-cased too.
  CharUpperA(text);
  HWND window = nullptr;
  if (CommandAsksNotify(text)) {
    // Without a host window the notification window is a message-only window.
    window = CreateWindowExA(0, "kv8wcmmn", "", ctx->HostWindow ? WS_CHILD : 0, 0, 0, 0, 0,
                             ctx->HostWindow ? ctx->HostWindow : HWND_MESSAGE, nullptr, LibraryInstance(),
                             ctx->ContextHandle);
    if (!window) {
      ctx->ErrorNumber = ERR_MEDIA_NOTIFY_WINDOW;
      return 0;
    }
  }
  char answer[RETURN_CHARS] = "";
  MCIERROR error = mciSendStringA(text, answer, RETURN_CHARS, window);
  answer[RETURN_CHARS - 1] = 0;
  if (error) ReportMediaError(ctx, error);
  else if (window && WaitForMediaNotify(ctx, window, timeoutMs) < 0)
    ctx->ErrorNumber = ERR_MEDIA_NOTIFY_TIMEOUT;
  // Reached after success, MCI error, timeout and termination alike, so the window never outlives
  // its command.
  if (window) DestroyWindow(window);
  ret = answer;
  return error;
}

void PlayMedia(BDS *ctx, resultants *result, const char *command) {
  std::string ret;
  SendMediaCommand(ctx, command, ret);
  // The text is stored even after a failed command, and an error raised by the command is not
  // overwritten by the heap error.
  if (!SetResultText<char>(ctx, result, ret.c_str()) && !ctx->ErrorNumber) ctx->ErrorNumber = ERR_HEAP_FULL;
}

// How long the play of the open MIDI file may take: its length and a margin, so that a driver that
// never notifies does not hold the script; the general limit when the length cannot be read.
uint32_t MidiWaitLimit() {
  const std::string alias = MIDI_ALIAS;
  char length[64] = "";
  // The time format is set first because the length is reported in the device's current format.
  // These queries bypass SendMediaCommand, so a failure shows no box and only selects the general
  // limit.
  if (mciSendStringA(("set " + alias + " time format milliseconds").c_str(), nullptr, 0, nullptr) ||
      mciSendStringA(("status " + alias + " length").c_str(), length, sizeof length, nullptr) || !length[0] ||
      !IsIntegerTextA(length))
    return MEDIA_NOTIFY_TIMEOUT_MS;
  // The sum is made in 64 bits so that adding the margin cannot wrap. A length of 180000 gives a
  // limit of 185000 ms.
  uint64_t ms = uint64_t(TextToInt64A(length)) + MIDI_NOTIFY_MARGIN_MS;
  return ms < MEDIA_NOTIFY_TIMEOUT_MS ? uint32_t(ms) : MEDIA_NOTIFY_TIMEOUT_MS;
}

int32_t PlayMidi(BDS *ctx, const char *file, int32_t mode) {
  char path[MAX_PATH + 1];
  if (!file || !*file || LocateFileA(ctx, path, file, sizeof path, 0) != LOCATE_FOUND) {
    ctx->ErrorNumber = ERR_SOUND_FILE_NOT_FOUND;
    return 0;
  }
  char shortPath[MAX_PATH + 1];
  DWORD n = GetShortPathNameA(path, shortPath, sizeof shortPath);
  // The path goes into the command without quotes, where a blank would end the file name, so the
  // short form is preferred. A result of 0 (failure) or one too large for the buffer keeps the
  // long path.
  if (n && n < sizeof shortPath) lstrcpynA(path, shortPath, sizeof path);
  std::string ret;
  // No NOTIFY is in this command, so the call returns once MCI has accepted it, without waiting
  // for the end of the music.
  if (mode != 0)
    return !SendMediaCommand(ctx, (std::string("play sequencer!") + path).c_str(), ret) && !ctx->ErrorNumber;
  const std::string alias = MIDI_ALIAS;
  if (SendMediaCommand(ctx, ("open sequencer!" + std::string(path) + " alias " + alias).c_str(), ret) ||
      ctx->ErrorNumber)
    return 0;
  const uint32_t limit = MidiWaitLimit();
  bool played = !SendMediaCommand(ctx, ("play " + alias + " notify").c_str(), ret, limit) && !ctx->ErrorNumber;
  // The device is closed whatever the play did: left open, its alias would refuse every later open.
  if (played) return !SendMediaCommand(ctx, ("close " + alias).c_str(), ret) && !ctx->ErrorNumber;
  // Sent directly so that a failing close cannot show a second box or replace the error of the
  // play.
  mciSendStringA(("close " + alias).c_str(), nullptr, 0, nullptr);
  return 0;
}

// The added half makes whole percentages survive the round trip: 1 percent is stored as 655, and
// 655.5 / 655.35 truncates to 1, where 655 alone would give 0.
int32_t MixerValueToPercent(uint32_t value) { return int32_t((double(value) + 0.5) / 655.35); }
uint32_t PercentToMixerValue(int32_t percent) { return uint32_t(double(percent) * 655.35 + 0.5); }

// Works down from the mixer to the speaker line, to the line's volume control, to its value; each
// step needs the ID found by the one before. The old level is read before a new one is set. Errors
// return 0, which is also a valid volume, so ErrorNumber tells them apart.
int32_t SoundVolume(BDS *ctx, int32_t level) {
  if (level < -1 || level > 100) {
    ctx->ErrorNumber = ERR_VOLUME_LEVEL;
    return 0;
  }
  HMIXER mixer = nullptr;
  if (mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) {
    ctx->ErrorNumber = ERR_MIXER_OPEN;
    return 0;
  }
  auto object = reinterpret_cast<HMIXEROBJ>(mixer);
  // These are declared ahead of the first goto, since C++ does not let a jump to done skip an
  // initialisation.
  int32_t before = 0;
  MIXERLINEA line = {};
  line.cbStruct = sizeof line;
  line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  MIXERCONTROLA control = {};
  MIXERLINECONTROLSA controls = {};
  MIXERCONTROLDETAILS_UNSIGNED value = {};
  MIXERCONTROLDETAILS details = {};
  if (mixerGetLineInfoA(object, &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR) {
    ctx->ErrorNumber = ERR_MIXER_LINE;
    goto done;
  }
  controls.cbStruct = sizeof controls;
  controls.dwLineID = line.dwLineID;
  controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
  controls.cControls = 1;
  controls.cbmxctrl = sizeof control;
  controls.pamxctrl = &control;
  if (mixerGetLineControlsA(object, &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) !=
      MMSYSERR_NOERROR) {
    ctx->ErrorNumber = ERR_MIXER_CONTROLS;
    goto done;
  }
  details.cbStruct = sizeof details;
  details.dwControlID = control.dwControlID;
  // One channel makes the mixer treat all channels of the line as one, so a set gives them the
  // same level.
  details.cChannels = 1;
  details.cbDetails = sizeof value;
  details.paDetails = &value;
  if (mixerGetControlDetailsA(object, &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) !=
      MMSYSERR_NOERROR) {
    ctx->ErrorNumber = ERR_MIXER_GET;
    goto done;
  }
  before = MixerValueToPercent(value.dwValue);
  if (level >= 0) {
    value.dwValue = PercentToMixerValue(level);
    if (mixerSetControlDetails(object, &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR) {
      ctx->ErrorNumber = ERR_MIXER_SET;
      before = 0;
    }
  }
done:
  // Every path after a successful mixerOpen comes through here, so the handle is closed once.
  mixerClose(mixer);
  return before;
}
