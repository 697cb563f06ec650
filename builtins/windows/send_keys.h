// SendKey and its window forms: a text of keystrokes typed into the window that has the focus.
#pragma once
#include "engine/context.h"

// SendKey: the delay (seconds, 0 to 86400, when given; else SendKeyDelay milliseconds) is waited
// after each token. 0, or -1 when a token is malformed (the keys before it are sent).
int32_t SendKey(BDS *ctx, const char *keys, double delay, int32_t given);
// The named window (when the name is not empty) or child window is activated first; 0 with the
// lookup's error.
int32_t SendKeysTo(BDS *ctx, const char *window, const char *keys, double delay, int32_t given);
int32_t SendKeysChild(BDS *ctx, const char *parent, const char *child, const char *keys, double delay,
                      int32_t given);

// Reads and sends one token of the key language at the position, which it advances: 0, or -1.
int SendKeyToken(BDS *ctx, const char **position, uint16_t modifiers);
// One key event; key 0 is the keypad Enter.
void SendKeyEvent(BDS *ctx, int key, int down);
// 1 when the window's process has become idle for input; 0 when it cannot be asked or the script
// was stopped.
int WaitWindowInputIdle(BDS *ctx, HWND window);
// Notes the window that keystrokes go to next: a console window stops the pumping and the pauses
// (when SendKeyConsoleMode asks), another program's window is waited for until it takes input
// (when SendKeyWaitIdle asks).
void TrackInputWindow(BDS *ctx, HWND window);
