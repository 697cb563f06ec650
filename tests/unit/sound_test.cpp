// Sound events, MCI commands with their NOTIFY wait and error reports, and the master volume.
// The machine has no audio device: what is played cannot be heard, but the choices, the MCI
// answers and notifications that need no device, the errors and the reports can be checked.
#include "builtins/system/sound.h"
#include "engine/error_handling.h"
#include "tests/unit/builtin_call_cells.h"
#include <mmsystem.h>
#include <atomic>
#include <cctype>
#include <thread>

namespace {

class SoundTest : public BuiltinCallTest {
 protected:
  void SetUp() override {
    BuiltinCallTest::SetUp();
    log = TempFileName("snd");
    ctx->NoDialogMode = 1;
    lstrcpynA(ctx->ErrorLogPath, log.c_str(), sizeof ctx->ErrorLogPath);
    ctx->ErrorMode = ERRORMODE_CANCEL;
    ctx->Sounds = 0;
  }
  void TearDown() override {
    DeleteFileA(log.c_str());
    BuiltinCallTest::TearDown();
  }
  std::string log;
};

bool AllDigits(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Counts the notification windows left under the host window.
int NotifyWindows(HWND parent) {
  int n = 0;
  HWND w = nullptr;
  while ((w = FindWindowExA(parent, w, "kv8wcmmn", nullptr)) != nullptr) ++n;
  return n;
}

TEST(MediaCommandWords, NotifyIsAWordAfterTheDevice) {
  struct Case {
    const char *command;
    int waits;
  } cases[] = {
      {"PLAY X NOTIFY", 1},
      {"play x notify", 1},
      {"Play x Notify ", 1},
      {"PLAY X FROM 0 NOTIFY WAIT", 1},
      {"PLAY X\tNOTIFY", 1},
      {"PLAY NOTIFY NOTIFY", 1},
      {"PLAY X", 0},
      {"PLAY C:\\NOTIFY.WAV", 0},
      {"PLAY C:\\SOUNDS\\NOTIFYME.MID", 0},
      {"OPEN C:\\A.WAV ALIAS NOTIFYX", 0},
      {"OPEN \"C:\\MY NOTIFY SOUNDS\\A.WAV\" ALIAS X", 0},
      {"PLAY NOTIFY", 0},   // a device called NOTIFY
      {"NOTIFY", 0},
      {"PLAY X NOTIFYING", 0},
      {"PLAY X XNOTIFY", 0},
      {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(CommandAsksNotify(c.command), c.waits) << c.command;
  EXPECT_EQ(CommandAsksNotify(nullptr), 0);
}

TEST(MixerArithmetic, PercentagesAndValues) {
  struct Case {
    uint32_t value;
    int32_t percent;
  } toPercent[] = {{0, 0}, {654, 0}, {655, 1}, {32766, 49}, {32767, 50}, {65535, 100}};
  for (const Case &c : toPercent) EXPECT_EQ(MixerValueToPercent(c.value), c.percent) << c.value;
  EXPECT_EQ(PercentToMixerValue(0), 0u);
  EXPECT_EQ(PercentToMixerValue(1), 655u);
  EXPECT_EQ(PercentToMixerValue(50), 32768u);
  EXPECT_EQ(PercentToMixerValue(100), 65535u);
  for (int p = 0; p <= 100; ++p) EXPECT_EQ(MixerValueToPercent(PercentToMixerValue(p)), p) << p;
}

TEST_F(SoundTest, SoundNamesAreEventsFilesOrTheDefault) {
  const char event[] = "QorSoundTestEvent";
  std::string key = std::string("AppEvents\\Schemes\\Apps\\.Default\\") + event + "\\.Current";
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  std::string wave = TempFileName("snw") + ".wav";
  HANDLE f = CreateFileA(wave.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  struct Case {
    std::string name;
    bool quiet;
    SoundSource source;
  } cases[] = {
      {event, false, SoundSource::Event},         {event, true, SoundSource::Event},
      {wave, false, SoundSource::File},           {wave, true, SoundSource::File},
      {"QorSoundTestNoSuch", false, SoundSource::Default}, {"QorSoundTestNoSuch", true, SoundSource::Nothing},
      {"", false, SoundSource::Default},          {"", true, SoundSource::Nothing},
  };
  for (const Case &c : cases) {
    char path[MAX_PATH + 1];
    EXPECT_EQ(FindSound(ctx, c.name.c_str(), c.quiet, path, sizeof path), c.source) << c.name << " " << c.quiet;
    if (c.source == SoundSource::File) {
      EXPECT_EQ(lstrcmpiA(path, wave.c_str()), 0) << path;
    }
    else EXPECT_STREQ(path, "");
  }
  DeleteFileA(wave.c_str());
  RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
  RegDeleteKeyA(HKEY_CURRENT_USER, (std::string("AppEvents\\Schemes\\Apps\\.Default\\") + event).c_str());
}

TEST_F(SoundTest, PlayWaveFormAnswers) {
  // Nothing plays in the no-dialog mode.
  Ansi(1, "SystemAsterisk");
  Int(2, 1);
  EXPECT_EQ(Call("playwaveform", 2), 0);
  EXPECT_EQ(result.i, 0);
  ctx->NoDialogMode = 0;
  // An unknown name plays the default sound (asynchronously here).
  Ansi(1, "QorSoundTestNoSuch");
  EXPECT_EQ(Call("playwaveform", 2), 0);
  EXPECT_EQ(result.i, 1);
  // The quiet mode plays nothing for it, answers 1 and keeps a pending error number.
  ctx->ErrorNumber = 1234;
  EXPECT_EQ(PlayWaveForm(ctx, "QorSoundTestNoSuch", PLAY_QUIET), 1);
  EXPECT_EQ(ctx->ErrorNumber, 1234);
  ctx->ErrorNumber = 0;
  ctx->NoDialogMode = 1;
}

TEST_F(SoundTest, MediaCommandAnswers) {
  Ansi(1, "sysinfo all quantity");
  EXPECT_EQ(Call("playmedia", 1), 0);
  EXPECT_TRUE(AllDigits(ResultText())) << ResultText();
  EXPECT_EQ(ctx->MediaNotifyDone, 0u);
}

// The command waits until its notification has arrived, then its window goes.
TEST_F(SoundTest, NotifyWaitsForTheNotification) {
  ASSERT_TRUE(ctx->HostWindow);
  for (const char *command : {"sysinfo all quantity notify", "SysInfo All Quantity Notify"}) {
    Ansi(1, command);
    EXPECT_EQ(Call("playmedia", 1), 0) << command;
    EXPECT_TRUE(AllDigits(ResultText())) << ResultText();
    EXPECT_EQ(ctx->MediaNotifyDone, 1u) << command;
    EXPECT_EQ(NotifyWindows(ctx->HostWindow), 0) << command;
  }
}

// A host window that is gone leaves no parent for the notification window: nothing is sent.
TEST_F(SoundTest, NotifyWindowThatCannotBeMade) {
  HWND host = ctx->HostWindow;
  HWND gone = CreateWindowExA(0, "STATIC", "gone", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  DestroyWindow(gone);
  ctx->HostWindow = gone;
  Ansi(1, "sysinfo all quantity notify");
  EXPECT_EQ(Call("playmedia", 1), ERR_MEDIA_NOTIFY_WINDOW);
  EXPECT_EQ(ResultText(), "");
  ctx->HostWindow = host;
}

TEST_F(SoundTest, NotifyWindowFindsItsContext) {
  HWND w = CreateWindowExA(0, "kv8wcmmn", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, LibraryInstance(),
                           ctx->ContextHandle);
  ASSERT_TRUE(w);
  ctx->MediaNotifyDone = 0;
  EXPECT_EQ(SendMessageA(w, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, 1), 0);
  EXPECT_EQ(ctx->MediaNotifyDone, 1u);
  DestroyWindow(w);
}

// The wait ends with the notification, with the script's stop, or at its time-out.
TEST_F(SoundTest, WaitEnds) {
  ctx->MediaNotifyDone = 1;
  EXPECT_EQ(WaitForMediaNotify(ctx, nullptr, 60000), 1);
  ctx->MediaNotifyDone = 0;
  ctx->TerminateFlag = 1;
  EXPECT_EQ(WaitForMediaNotify(ctx, nullptr, 60000), 0);
  ctx->TerminateFlag = 0;
  EXPECT_EQ(WaitForMediaNotify(ctx, nullptr, 30), -1);
  // A notification posted while the pump is suspended by a dialog still ends the wait.
  HWND w = CreateWindowExA(0, "kv8wcmmn", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, LibraryInstance(),
                           ctx->ContextHandle);
  ASSERT_TRUE(w);
  uint32_t options = ctx->PumpOptions;
  ctx->PumpOptions |= 2;
  PostMessageA(w, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, 1);
  EXPECT_EQ(WaitForMediaNotify(ctx, w, 60000), 1);
  ctx->PumpOptions = options;
  DestroyWindow(w);
}

// An MCI error by ErrorMode; in the no-dialog mode the box goes to the log and answers Cancel.
TEST_F(SoundTest, MediaErrorsFollowErrorMode) {
  struct Case {
    int32_t mode;
    const char *command;
    uint16_t error;
    uint32_t underlying;
    bool logged;
  } cases[] = {
      {ERRORMODE_OFF, "qorsoundtest bogus", 0, 0, false},
      {ERRORMODE_CANCEL, "qorsoundtest bogus", 9013, 997, true},
      {ERRORMODE_NOTIFY, "qorsoundtest bogus", 9013, 997, true},
      {ERRORMODE_CANCEL, "play z:\\qorsoundtest\\nosuch.wav notify", 9013, 997, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.command);
    ctx->ErrorMode = c.mode;
    ctx->InnerErrorNumber = 0;
    ctx->LastMessageCaption[0] = ctx->LastMessageText[0] = 0;
    Ansi(1, c.command);
    EXPECT_EQ(Call("playmedia", 1), c.error);
    EXPECT_EQ(ResultText(), "");
    EXPECT_EQ(ctx->InnerErrorNumber, c.underlying);
    EXPECT_EQ(std::string(ctx->LastMessageCaption) == "PlayMedia Error", c.logged);
    EXPECT_EQ(ctx->LastMessageText[0] != 0, c.logged);
    EXPECT_EQ(NotifyWindows(ctx->HostWindow), 0);
  }
  EXPECT_NE(ReadFileBytes(log).find("PlayMedia Error"), std::string::npos);
}

// With dialogs: a NOTIFY command that fails under @NOTIFY shows the box; OK goes on without an
// error, Cancel leaves 9013.
TEST_F(SoundTest, MediaErrorBoxAnswers) {
  ctx->NoDialogMode = 0;
  ctx->ErrorMode = ERRORMODE_NOTIFY;
  const DWORD thread = GetCurrentThreadId();
  struct Case {
    int button;
    uint16_t error;
    uint32_t underlying;
  } cases[] = {{IDOK, 0, 998}, {IDCANCEL, 9013, 997}};
  for (const Case &c : cases) {
    std::atomic<bool> seen{false};
    std::thread clicker([&] {
      HWND box = FindThreadDialog(thread, "PlayMedia Error", 15000);
      if (!box) return;
      seen = GetDlgItem(box, IDCANCEL) != nullptr;
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED), 0);
    });
    Ansi(1, "play z:\\qorsoundtest\\nosuch.wav notify");
    EXPECT_EQ(Call("playmedia", 1), c.error) << c.button;
    clicker.join();
    EXPECT_TRUE(seen) << "the box offers OK and Cancel";
    EXPECT_EQ(ctx->InnerErrorNumber, c.underlying) << c.button;
  }
  ctx->NoDialogMode = 1;
}

// A tiny MIDI file with one empty track.
void WriteMidi(const std::string &path) {
  const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60,
                                 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD w;
  WriteFile(f, bytes, sizeof bytes, &w, nullptr);
  CloseHandle(f);
}

TEST_F(SoundTest, PlayMidiAnswers) {
  Ansi(1, "z:\\qorsoundtest\\nosuch.mid");
  Int(2, 0);
  EXPECT_EQ(Call("playmidi", 2), ERR_SOUND_FILE_NOT_FOUND);
  EXPECT_EQ(result.i, 0);
  // Without a MIDI device the file does not play; this system's sequencer takes the play and never
  // notifies: the wait ends after the file's length and a margin, and the device is closed again.
  std::string midi = TempFileName("snm") + ".mid";
  WriteMidi(midi);
  ctx->ErrorMode = ERRORMODE_OFF;
  Ansi(1, midi);
  Int(2, 0);
  uint16_t e = Call("playmidi", 2);
  if (e == 0) {
    EXPECT_EQ(result.i, 1);   // a system with a MIDI device played it
  } else {
    EXPECT_EQ(e, ERR_MEDIA_NOTIFY_TIMEOUT);
    EXPECT_EQ(result.i, 0);
  }
  char answer[64] = "";
  EXPECT_NE(mciSendStringA("status v5a2l3n6t mode", answer, sizeof answer, nullptr), 0u) << answer;
  // Mode 1 starts the play and returns.
  Int(2, 1);
  EXPECT_EQ(Call("playmidi", 2), 0);
  EXPECT_EQ(result.i, 1);
  DeleteFileA(midi.c_str());
}

TEST_F(SoundTest, SoundVolumeLevels) {
  for (int level : {101, -2, 1000}) {
    Int(1, level);
    EXPECT_EQ(Call("soundvolume", 1), ERR_VOLUME_LEVEL) << level;
    EXPECT_EQ(result.i, 0);
  }
  Int(1, -1);
  uint16_t e = Call("soundvolume", 1);
  if (e == ERR_MIXER_OPEN) {
    EXPECT_EQ(result.i, 0);   // no audio device: the mixer cannot be opened
    return;
  }
  ASSERT_EQ(e, 0);
  int32_t level = result.i;
  EXPECT_GE(level, 0);
  EXPECT_LE(level, 100);
  Int(1, level);
  EXPECT_EQ(Call("soundvolume", 1), 0);
  EXPECT_EQ(result.i, level);
}

}  // namespace
