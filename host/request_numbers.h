// The request numbers of DLLServices and of IntControl, shared by the library and its hosts.
#pragma once
#include <cstdint>

// DLLServices(context, request, p1, p2, p3, p4).
enum ServiceRequest : uint16_t {
  DLLS_SET_VARIABLE = 1,           // p1 name, p2 data (p4 bytes into a binary-buffer variable)
  DLLS_GET_VARIABLE = 2,           // p1 name, p2 buffer, p3 size
  DLLS_SET_HOOKS = 3,              // p3 HostHookFlags; the previous flags
  DLLS_FINAL_ERROR = 4,
  DLLS_RUN_RESULT = 5,
  DLLS_LINE_NUMBER = 6,
  DLLS_STOP = 7,                   // p3 stop code
  DLLS_HOST_DIALOG_MODE = 8,
  DLLS_DECODE_SCRIPT = 9,          // p1 buffer, p4 length
  DLLS_PARSE_PARAMETERS = 11,      // p1 ANSI or p2 UTF-16 text
  DLLS_SET_ERROR = 13,
  DLLS_TERMINATION_OPTIONS = 14,
  DLLS_MENU_ITEM = 15,             // p1 path, p4 window
  DLLS_RUN_ASSOCIATION = 16,       // p1 file, p3 show code, p4 add-extension flag
  DLLS_SAVE_WINDOW_POSITION = 17,  // p1 setting name, p3 window
  DLLS_PLACE_WINDOW = 18,          // p1 position text, p3 window
  DLLS_ACTIVATE_WINDOW = 19,       // p1 window name
  DLLS_SHOW_HIDDEN_FILES = 20,
  DLLS_ENCODE_SCRIPT = 21,
  DLLS_LIST_DELIMITER = 22,
  DLLS_NO_DIALOG_MODE = 23,        // p1 log path, p3 mode
  DLLS_DISABLE_BUILTINS = 24,      // p1 names, p2 delimiter, p3 enable
  DLLS_LAST_MESSAGE = 25,          // p1 text buffer, p2 caption buffer, p3 size
  DLLS_COPY_TO_BUFFER = 28,        // p1 data, p2 size, p4 buffer handle
  DLLS_VARIABLE_SLOTS = 29,        // p3 1 count, 2 address of slot p4
  DLLS_SUPPORT_PAGE = 30,
  DLLS_NOTHING = 31,
  DLLS_IMPERSONATION = 32,         // p3 options, p4 token
  DLLS_UNCOMPRESS = 33,            // p1 buffer, p2 its capacity (0: p4 + 1), p3, p4 sizes
  DLLS_TERMINATE_FLAG = 37,
  DLLS_INCLUDE_OPTIONS = 39,
  DLLS_SCRIPT_FILE_NAME = 40,
  DLLS_HEAP_ADDRESS = 41,          // p4 heap offset
  DLLS_HEAP_TEXT = 42,             // p1 text
  DLLS_BUFFER_FACTS = 43,          // p1 variable name or p2 handle, p3 which
  DLLS_BUFFER_POKE = 44,
  DLLS_ARRAY_GET = 45,             // p1 array name, p2 subscripts, p3 size, p4 buffer
  DLLS_ARRAY_SET = 46,             // p1 array name, p2 subscripts, p4 text
  DLLS_MORE_ERROR_INFO = 47,
  DLLS_HOST_WINDOW = 48,
  DLLS_TERMINATION_TEXT = 49,      // p1 buffer, p3 size
  DLLS_VARIANT_TEXT = 50,          // p1 name, p2 buffer, p3 mode, p4 size
  DLLS_CALL_STACK = 52,
  DLLS_FILE_SLOT = 53,
  DLLS_CALLBACK_PUMP_FLAGS = 54,
  DLLS_MAP_NEXT = 55,              // p1 map name, p2 position, p3 size, p4 buffer
  DLLS_MAP_SET = 56,               // p1 map name, p2 key, p4 text
  DLLS_MAP_REMOVE = 57,            // p1 map name, p2 key
  DLLS_NEW_CONSOLE = 59,
  DLLS_HOOK_BITS = 60,             // p3 bits, p4 set (not 0) or clear
  DLLS_LAST = 60,
};

// Bits of HostHookFlags: which events the host's callback receives.
enum HostHookBit : uint32_t {
  HOOK_BIT_PUMP = 1,          // each Ctrl+Break test
  HOOK_BIT_STATEMENT = 2,     // before each statement
  HOOK_BIT_CALL = 4,          // before and after Call
  HOOK_BIT_SOURCE_FILE = 8,   // entering or leaving another script file
  HOOK_BIT_RUN_ERROR = 32,    // a reported run-time error
};

// IntControl(request, p1, p2, p3, p4).
enum IntControlRequest : int32_t {
  IC_MESSAGE_BOXES = 1,
  IC_REQUIRE_FILE_SELECTION = 4,
  IC_SHOW_HIDDEN_FILES = 5,
  IC_STATEMENT_ECHO = 7,
  IC_HOST_FIRST_FUNCTION = 8,
  IC_TERMINATION_OPTIONS = 12,
  IC_DEBUG = 13,
  IC_SCRIPT_WINDOW = 20,
  IC_FIND_WINDOW = 21,
  IC_SEND_MESSAGE = 22,
  IC_POST_MESSAGE = 23,
  IC_PARENT_WINDOW = 24,
  IC_CHILD_CLASSES = 25,
  IC_RELOAD_LANGUAGE = 26,
  IC_DIALOG_FONT = 28,
  IC_LIST_DELIMITER = 29,
  IC_MOVE_AT_RESTART = 30,
  IC_EXPLORER_WINDOWS = 31,
  IC_MEMORY = 32,
  IC_LIST_MULTI_SELECT = 33,
  IC_MESSAGE_TEXT = 34,
  IC_SEND_KEY_DELAY = 35,
  IC_WAIT_READY = 36,
  IC_ICON_REPLACE = 37,
  IC_NO_DIALOG_MODE = 38,
  IC_READ_SHARE_MODE = 39,
  IC_WRITE_SHARE_MODE = 40,
  IC_FOUR_DIGIT_YEAR = 41,
  IC_BUFFER_ADDRESS = 42,
  IC_SEND_KEY_WAIT_IDLE = 43,
  IC_CLASS_NAME = 44,
  IC_SEND_KEY_CONSOLE = 45,
  IC_WINDOW_RETRIES = 46,
  IC_TERMINATE_BY_TITLE = 47,
  IC_TERMINATE_BY_MODULE = 48,
  IC_DIALOG_SYSTEM_MENU = 49,
  IC_SUPPORT_PAGE = 50,
  IC_CREATION_FLAGS = 51,
  IC_DEFAULT_GUI_FONT = 52,
  IC_LINE_TERMINATOR = 53,
  IC_WINDOW_ON_TOP = 54,
  IC_TERMINATE_APP = 56,
  IC_SCREEN_SAVER_RUNNING = 57,
  IC_SET_TIME = 58,
  IC_SETTING_CHANGE = 59,
  IC_DEVICE_MODE_CHANGE = 60,
  IC_ACTIVATE_METHOD = 61,
  IC_OWN_ACTIVATE_METHOD = 62,
  IC_ASK_TEXT_BOX_PLACEMENT = 63,
  IC_RUN_EXIT_CODE = 64,
  IC_FILE_BUFFER_SIZE = 65,
  IC_LOG_OFF = 66,
  IC_REBOOT = 67,
  IC_SHUT_DOWN = 68,
  IC_SUSPEND = 69,
  IC_WAIT_DELAYS = 70,
  IC_TRACE_DUMPS = 71,
  IC_CANCEL_HANDLER = 72,
  IC_ERROR_HANDLER = 73,
  IC_INPUT_IDLE_TIMEOUT = 74,
  IC_LAST_DIALOG_POSITION = 75,
  IC_COMPUTER_NAME = 76,
  IC_INTERNAL_INFO = 77,
  IC_REMOVE_FUNCTIONS = 78,
  IC_ERROR_EVENT = 79,
  IC_WAIT_KEYS_UP = 80,
  IC_SEED_RANDOM = 81,
  IC_SEED_RANDOM_2 = 82,
  IC_OBSOLETE = 83,
  IC_DESKTOPS = 84,
  IC_SCRIPT_VALUE = 85,
  IC_EXECUTE_ERROR_BOX = 87,
  IC_USE_SEND_INPUT = 88,
  IC_VARIABLE_TEXT = 89,
  IC_LARGEST_HEAP_BLOCK = 90,
  IC_FILE_MASK_MODE = 91,
  IC_REDIRECTION = 92,
  IC_CODE_SIGNING = 93,
  IC_FILE_SLOT = 94,
  IC_FREE_CALLBACKS = 96,
  IC_FREE_STRUCTURES = 97,
  IC_STRUCTURE_FACTS = 98,
  IC_REMOVE_EXTENDER = 99,
  IC_DEFAULT_MAP_SIZE = 100,
  IC_NOTHING = 101,
};
