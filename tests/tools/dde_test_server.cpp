// A DDE server for the DDE client tests: dde_test_server SERVICE READY-EVENT PARENT-PID.
//
// It speaks the DDE message protocol itself: Wine's DDEML server follows every answer to a
// request with a stray acknowledgement that the next transaction of the client takes as its own.
// Every topic is served but those beginning with "Refused", whose connections are refused.
// Request: the item's text; an item never poked (but "Greeting") gives none; "Conversations" the
// number of conversations open. Poke: stores the
// text; the item "ReadOnly" refuses it. Execute: the command is kept as the item "LastCommand";
// "fail" is refused, "sleep N" answers after N ms, "hangup" ends the conversation after answering.
// The server ends with its parent.
#include <windows.h>
#include <dde.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr WORD ACK_POSITIVE = 0x8000, ACK_NEGATIVE = 0;
constexpr LONG_PTR TERMINATE_SENT = 1;
std::string g_service;
std::map<std::string, std::string> g_items = {{"Greeting", "hello"}};
int g_conversations;

std::string AtomText(ATOM atom) {
  char name[256] = "";
  if (atom) GlobalGetAtomNameA(atom, name, sizeof name);
  return name;
}

HWND Client(HWND conversation) { return reinterpret_cast<HWND>(GetPropA(conversation, "client")); }

void Acknowledge(HWND conversation, WORD status, UINT_PTR second) {
  PostMessageA(Client(conversation), WM_DDE_ACK, reinterpret_cast<WPARAM>(conversation),
               PackDDElParam(WM_DDE_ACK, status, second));
}

void Request(HWND conversation, UINT format, ATOM item) {
  g_items["Conversations"] = std::to_string(g_conversations);
  auto found = g_items.find(AtomText(item));
  if (format != CF_TEXT || found == g_items.end()) return Acknowledge(conversation, ACK_NEGATIVE, item);
  const std::string &value = found->second;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, sizeof(DDEDATA) + value.size() + 1);
  auto *data = static_cast<DDEDATA *>(GlobalLock(memory));
  memset(data, 0, sizeof(DDEDATA));
  data->fResponse = 1;
  data->fRelease = 1;
  data->cfFormat = CF_TEXT;
  memcpy(data->Value, value.c_str(), value.size() + 1);
  GlobalUnlock(memory);
  PostMessageA(Client(conversation), WM_DDE_DATA, reinterpret_cast<WPARAM>(conversation),
               PackDDElParam(WM_DDE_DATA, reinterpret_cast<UINT_PTR>(memory), item));
}

void Poke(HWND conversation, LPARAM lp) {
  UINT_PTR memory = 0, item = 0;
  UnpackDDElParam(WM_DDE_POKE, lp, &memory, &item);
  const std::string name = AtomText(ATOM(item));
  WORD status = ACK_NEGATIVE;
  bool release = false;
  if (auto *poke = static_cast<DDEPOKE *>(GlobalLock(reinterpret_cast<HGLOBAL>(memory)))) {
    const SIZE_T size = GlobalSize(reinterpret_cast<HGLOBAL>(memory)) - offsetof(DDEPOKE, Value);
    release = poke->fRelease;
    if (name != "ReadOnly" && poke->cfFormat == CF_TEXT) {
      const char *text = reinterpret_cast<const char *>(poke->Value);
      g_items[name] = std::string(text, strnlen(text, size));
      status = ACK_POSITIVE;
    }
    GlobalUnlock(reinterpret_cast<HGLOBAL>(memory));
  }
  // The data is the server's to free only when it took it.
  if (status == ACK_POSITIVE && release) GlobalFree(reinterpret_cast<HGLOBAL>(memory));
  PostMessageA(Client(conversation), WM_DDE_ACK, reinterpret_cast<WPARAM>(conversation),
               ReuseDDElParam(lp, WM_DDE_POKE, WM_DDE_ACK, status, item));
}

void Execute(HWND conversation, HGLOBAL commands) {
  std::string command;
  if (const char *text = static_cast<const char *>(GlobalLock(commands))) {
    command.assign(text, strnlen(text, GlobalSize(commands)));
    GlobalUnlock(commands);
  }
  g_items["LastCommand"] = command;
  if (command.rfind("sleep ", 0) == 0) Sleep(DWORD(atoi(command.c_str() + 6)));
  Acknowledge(conversation, command == "fail" ? ACK_NEGATIVE : ACK_POSITIVE, reinterpret_cast<UINT_PTR>(commands));
  if (command == "hangup") {
    SetWindowLongPtrA(conversation, GWLP_USERDATA, TERMINATE_SENT);
    PostMessageA(Client(conversation), WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(conversation), 0);
  }
}

LRESULT CALLBACK ConversationProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_DDE_REQUEST:
      Request(w, LOWORD(lp), HIWORD(lp));
      return 0;
    case WM_DDE_POKE:
      Poke(w, lp);
      return 0;
    case WM_DDE_EXECUTE:
      Execute(w, reinterpret_cast<HGLOBAL>(lp));
      return 0;
    case WM_DDE_ACK:
      FreeDDElParam(WM_DDE_ACK, lp);
      return 0;
    case WM_DDE_TERMINATE:
      if (GetWindowLongPtrA(w, GWLP_USERDATA) != TERMINATE_SENT)
        PostMessageA(Client(w), WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(w), 0);
      RemovePropA(w, "client");
      DestroyWindow(w);
      --g_conversations;
      return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

LRESULT CALLBACK ServiceProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m != WM_DDE_INITIATE) return DefWindowProcA(w, m, wp, lp);
  const std::string app = AtomText(LOWORD(lp)), topic = AtomText(HIWORD(lp));
  if (lstrcmpiA(app.c_str(), g_service.c_str()) || topic.empty() || topic.rfind("Refused", 0) == 0) return 0;
  HWND conversation = CreateWindowExA(0, "QorDdeTestConversation", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleA(nullptr), nullptr);
  SetPropA(conversation, "client", reinterpret_cast<HANDLE>(wp));
  ++g_conversations;
  SendMessageA(reinterpret_cast<HWND>(wp), WM_DDE_ACK, reinterpret_cast<WPARAM>(conversation),
               MAKELPARAM(GlobalAddAtomA(g_service.c_str()), GlobalAddAtomA(topic.c_str())));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  g_service = argv[1];
  HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, DWORD(strtoul(argv[3], nullptr, 10)));
  if (!parent) return 3;
  WNDCLASSA c = {};
  c.hInstance = GetModuleHandleA(nullptr);
  c.lpfnWndProc = ServiceProc;
  c.lpszClassName = "QorDdeTestService";
  RegisterClassA(&c);
  c.lpfnWndProc = ConversationProc;
  c.lpszClassName = "QorDdeTestConversation";
  RegisterClassA(&c);
  // A hidden top-level window: initiations are broadcast to those.
  if (!CreateWindowExA(0, "QorDdeTestService", g_service.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, c.hInstance,
                       nullptr))
    return 4;
  if (HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2])) {
    SetEvent(ready);
    CloseHandle(ready);
  }
  for (;;) {
    if (MsgWaitForMultipleObjects(1, &parent, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0) break;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  return 0;
}
