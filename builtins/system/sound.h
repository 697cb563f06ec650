// Sound events, MCI media commands and the master volume.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include <string>

// InnerErrorNumber after an MCI error: found (998), then reported in the box (997).
constexpr uint32_t MEDIA_ERROR_FOUND = 998, MEDIA_ERROR_SHOWN = 997;

// The quiet mode of the library's own sound events: asynchronous, no default sound, an unknown
// name plays nothing, the error number is kept.
constexpr int32_t PLAY_QUIET = 99;
// A NOTIFY wait that no notification ends gives up after this time (a driver that never answers).
constexpr uint32_t MEDIA_NOTIFY_TIMEOUT_MS = 4 * 60 * 60 * 1000;

// What a sound name plays: a registered sound event, a file, the default sound or nothing.
enum class SoundSource { Nothing, Event, File, Default };
// Looks the name up as a sound event of the current user, then as a file (path receives it);
// an unknown name plays the default sound, or nothing in quiet mode.
SoundSource FindSound(BDS *ctx, const char *name, bool quiet, char *path, uint32_t size);

// Plays a sound event or a wave file. Mode bits: 1 asynchronous, 2 no default sound, 8 loop
// (implies 1), 16 do not stop a playing sound; other bits are dropped; PLAY_QUIET above.
// Nothing plays in the no-dialog mode (answer 0). 1 when no error is pending afterwards, else 0.
int PlayWaveForm(BDS *ctx, const char *name, int32_t mode);

// 1 when an MCI command asks for a notification: the word NOTIFY (any case) after the command and
// its device, outside double quotes. A file or device name that contains the word does not.
int CommandAsksNotify(const char *command);

// Pumps messages until the notification window has set MediaNotifyDone (1), TerminateFlag is set
// (0) or the time is up (-1). The window's own messages are dispatched even while a dialog has
// suspended the pump.
int WaitForMediaNotify(BDS *ctx, HWND window, uint32_t timeoutMs);

// Sends one MCI command (upper-cased) and waits for its notification when it asks for one; ret
// receives the MCI return text. MCI errors are reported by ErrorMode: under @OFF nothing; else a
// box with the system's text ("PlayMedia Error"): OK of @NOTIFY goes on, otherwise 9013 with
// InnerErrorNumber 997; an error without a text is 1194. 3212 when the notification window cannot
// be made, 1195 when the wait runs past timeoutMs. The MCI error code, 0 when MCI took the command.
uint32_t SendMediaCommand(BDS *ctx, const char *command, std::string &ret,
                          uint32_t timeoutMs = MEDIA_NOTIFY_TIMEOUT_MS);

// R becomes the MCI return text of the command (3096 when the heap is full).
void PlayMedia(BDS *ctx, resultants *result, const char *command);
// Plays a MIDI file: mode 0 waits for its end, at most its length and a margin (1195 after that),
// and closes the device, also after a failed play; any other mode starts it. 1 on success; 0 when
// the file is not found (1194) or a command failed, also under @OFF where no error is raised.
int32_t PlayMidi(BDS *ctx, const char *file, int32_t mode);

// The speakers' volume before the call in percent; level 0 to 100 sets it, -1 only reads.
// Errors: 1736 level, 1737 mixer, 1738 speaker line, 1739 volume control, 1744 reading, 1740 setting.
int32_t SoundVolume(BDS *ctx, int32_t level);
// The mixer's 0 to 65535 as a percentage and back.
int32_t MixerValueToPercent(uint32_t value);
uint32_t PercentToMixerValue(int32_t percent);
