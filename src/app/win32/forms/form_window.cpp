#include "app/win32/forms/form_window.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>

#include "forms/application.h"
#include "forms/controls.h"
#include "app/win32/forms/fonts.h"
#include "app/win32/forms/pictures.h"
#include "os/win32/win32_text.h"

namespace tav {

void RunHandler(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    try {
      Application::Instance().ShowException(e);
    } catch (...) {
      std::fprintf(stderr, "ta-verup: %s\n", e.what());
    }
  } catch (...) {
    std::fprintf(stderr, "ta-verup: unknown error in a window handler\n");
  }
}

namespace {

const wchar_t kPanelClass[] = L"TavPanel";
const wchar_t kGraphicClass[] = L"TavGraphic";

const COLORREF kWhite = RGB(0xff, 0xff, 0xff);
const COLORREF kShadow = RGB(0xa0, 0xa0, 0xa0);
const COLORREF kPanelBorder = RGB(0x64, 0x64, 0x64);
const COLORREF kGaugeFrame = RGB(0x80, 0x80, 0x80);
const COLORREF kNavy = RGB(0x00, 0x00, 0x80);

std::vector<Win32FormWindow*>& AllWindows() {
  static std::vector<Win32FormWindow*> all;
  return all;
}

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

void RegisterOnce(const std::wstring& name, WNDPROC proc, bool top_level) {
  static std::set<std::wstring> registered;
  if (registered.count(name)) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = top_level ? 0 : CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = Instance();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;  // every window of ours paints its own ground
  wc.lpszClassName = name.c_str();
  if (top_level) {
    // The program's icon (resource 1), for the taskbar and Alt+Tab.
    wc.hIcon = LoadIconW(Instance(), MAKEINTRESOURCEW(1));
    if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  }
  if (RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) registered.insert(name);
}

COLORREF ToColorRef(unsigned rgb) { return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff); }

void Line(HDC dc, int x1, int y1, int x2, int y2, COLORREF color) {
  HPEN pen = CreatePen(PS_SOLID, 1, color);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// A one-pixel 3-D edge: `top_left` along the top and left, `bottom_right`
// along the bottom and right.
void Edge(HDC dc, const RECT& r, COLORREF top_left, COLORREF bottom_right) {
  const int right = r.right - 1, bottom = r.bottom - 1;
  Line(dc, r.left, r.top, right, r.top, top_left);
  Line(dc, r.left, r.top, r.left, bottom, top_left);
  Line(dc, r.left, bottom, right + 1, bottom, bottom_right);
  Line(dc, right, r.top, right, bottom, bottom_right);
}

void Fill(HDC dc, const RECT& r, COLORREF color) {
  HBRUSH b = CreateSolidBrush(color);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

std::wstring WindowText(HWND h) {
  const int n = GetWindowTextLengthW(h);
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(h, s.data(), n + 1);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

// The text of a drop-down list's row.
std::wstring RowText(HWND box, std::size_t row) {
  const LRESULT n = SendMessageW(box, CB_GETLBTEXTLEN, row, 0);
  if (n == CB_ERR) return {};
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  SendMessageW(box, CB_GETLBTEXT, row, reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<std::size_t>(n));
  return s;
}

void SetTextIfChanged(HWND h, const std::wstring& text) {
  if (WindowText(h) != text) SetWindowTextW(h, text.c_str());
}

bool HasStyle(HWND h, DWORD style) { return (static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)) & style) != 0; }

// The gauge: white ground, a navy bar, the percentage in the middle (navy
// on the white part, white on the bar).
void DrawGauge(HDC dc, const RECT& r, int progress, HFONT font) {
  Fill(dc, r, kWhite);
  HBRUSH frame = CreateSolidBrush(kGaugeFrame);
  FrameRect(dc, &r, frame);
  DeleteObject(frame);
  RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  RECT bar = inner;
  bar.right = inner.left + (inner.right - inner.left) * std::clamp(progress, 0, 100) / 100;
  Fill(dc, bar, kNavy);

  const std::wstring text = std::to_wstring(progress) + L"%";
  HGDIOBJ old_font = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  auto draw_clipped = [&](const RECT& clip, COLORREF color) {
    if (clip.right <= clip.left) return;
    SaveDC(dc);
    IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    SetTextColor(dc, color);
    RECT t = inner;
    DrawTextW(dc, text.c_str(), -1, &t, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    RestoreDC(dc, -1);
  };
  draw_clipped(RECT{bar.right, inner.top, inner.right, inner.bottom}, kNavy);
  draw_clipped(bar, kWhite);
  SelectObject(dc, old_font);
}

}  // namespace

// ---------------------------------------------------------------- class

std::wstring Win32FormWindow::ClassNameOf(const TForm& form) { return L"T" + Utf8ToWide(form.Name()); }

DWORD Win32FormWindow::StyleOf(const TForm&) {
  return WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
}

DWORD Win32FormWindow::ExStyleOf(const TForm& form) {
  DWORD ex = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT;
  if (form.AlwaysOnTop) ex |= WS_EX_TOPMOST;
  return ex;
}

Win32FormWindow* Win32FormWindow::Of(HWND h) {
  if (!h) return nullptr;
  HWND root = GetAncestor(h, GA_ROOT);
  for (Win32FormWindow* w : AllWindows())
    if (w->hwnd_ == root || w->hwnd_ == h) return w;
  return nullptr;
}

Win32FormWindow::Win32FormWindow(TForm& form, FontCache& fonts, HWND owner) : form_(form), fonts_(fonts) {
  const std::wstring cls = ClassNameOf(form);
  RegisterOnce(cls, &Win32FormWindow::WindowProc, true);
  RegisterOnce(kPanelClass, &Win32FormWindow::WindowProc, false);
  RegisterOnce(kGraphicClass, &Win32FormWindow::WindowProc, false);

  const DWORD style = StyleOf(form), ex = ExStyleOf(form);
  RECT r{0, 0, form.ClientWidth, form.ClientHeight};
  AdjustWindowRectEx(&r, style, FALSE, ex);
  hwnd_ = CreateWindowExW(ex, cls.c_str(), Utf8ToWide(form.Caption()).c_str(), style, form.Left, form.Top,
                          r.right - r.left, r.bottom - r.top, owner, nullptr, Instance(), this);
  if (!hwnd_) throw std::runtime_error("CreateWindowEx: " + SystemErrorText(GetLastError()));
  AllWindows().push_back(this);
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.For(form, form)), FALSE);

  for (Control* c : form.Children()) Create(*c, hwnd_);
  SendBevelsBack(form);
  subscriptions_.emplace_back(&form, form.Subscribe([this](Control&) { ApplyForm(); }));
  ApplyForm();
}

Win32FormWindow::~Win32FormWindow() {
  for (auto& [control, id] : subscriptions_) control->Unsubscribe(id);
  std::erase(AllWindows(), this);
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  for (const Item& i : items_)
    if (GetWindowLongPtrW(i.hwnd, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this))
      SetWindowLongPtrW(i.hwnd, GWLP_USERDATA, 0);
  DestroyWindow(hwnd_);
  for (const Item& i : items_)
    if (i.picture) DeleteObject(i.picture);
}

HWND Win32FormWindow::HandleOf(const Control& c) const {
  if (&c == &form_) return hwnd_;
  const Item* i = ItemOf(c);
  return i ? i->hwnd : nullptr;
}

Control* Win32FormWindow::ControlOf(HWND h) const {
  if (h == hwnd_) return &form_;
  const Item* i = ItemOf(h);
  return i ? i->control : nullptr;
}

const Win32FormWindow::Item* Win32FormWindow::ItemOf(HWND h) const {
  for (const Item& i : items_)
    if (i.hwnd == h) return &i;
  return nullptr;
}

const Win32FormWindow::Item* Win32FormWindow::ItemOf(const Control& c) const {
  for (const Item& i : items_)
    if (i.control == &c) return &i;
  return nullptr;
}

COLORREF Win32FormWindow::GroundOf(const Control& c) const {
  for (const Control* p = c.Parent(); p; p = p->Parent())
    if (auto* panel = dynamic_cast<const TPanel*>(p)) return panel->White ? kWhite : GetSysColor(COLOR_BTNFACE);
  return GetSysColor(COLOR_BTNFACE);
}

HBRUSH Win32FormWindow::GroundBrushOf(const Control& c) const {
  return GroundOf(c) == kWhite ? static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)) : GetSysColorBrush(COLOR_BTNFACE);
}

// ---------------------------------------------------------------- controls

HWND Win32FormWindow::Create(Control& c, HWND parent) {
  const bool tab_stop = std::find(form_.TabOrder.begin(), form_.TabOrder.end(), &c) != form_.TabOrder.end();
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (tab_stop ? WS_TABSTOP : 0);
  DWORD ex = 0;
  const wchar_t* cls = kGraphicClass;
  std::wstring text;
  int height = c.Height;
  if (auto* l = dynamic_cast<TLabel*>(&c)) {
    cls = L"STATIC";
    style |= SS_OWNERDRAW | SS_NOPREFIX;
    text = Utf8ToWide(l->Caption());
  } else if (auto* b = dynamic_cast<TButton*>(&c)) {
    cls = L"BUTTON";
    style |= (b->Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | BS_NOTIFY;
    text = Utf8ToWide(b->Caption());
  } else if (auto* e = dynamic_cast<TEdit*>(&c)) {
    cls = L"EDIT";
    style |= ES_AUTOHSCROLL | ES_LEFT;
    ex |= WS_EX_CLIENTEDGE;
    text = Utf8ToWide(e->Text());
  } else if (auto* cb = dynamic_cast<TComboBox*>(&c)) {
    cls = L"COMBOBOX";
    style |= CBS_DROPDOWNLIST | WS_VSCROLL;
    // The window's height includes the list when it is open.
    height = c.Height + std::max(cb->DropDownCount, 1) * (c.Height - 4) + 2;
  } else if (dynamic_cast<TPanel*>(&c)) {
    cls = kPanelClass;
    style |= WS_CLIPCHILDREN;
    ex |= WS_EX_CONTROLPARENT;
  }
  HWND h = CreateWindowExW(ex, cls, text.c_str(), style, c.Left, c.Top, c.Width, height, parent, nullptr,
                           Instance(), this);
  if (!h) throw std::runtime_error("CreateWindowEx: " + SystemErrorText(GetLastError()));
  Item item{&c, h};
  if (auto* im = dynamic_cast<TImage*>(&c))
    item.picture = MakePicture(im->Picture, c.Width, c.Height, im->Transparent ? GroundOf(c) : kWhite);
  items_.push_back(item);
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_.For(c, form_)), FALSE);

  if (auto* cb = dynamic_cast<TComboBox*>(&c)) {
    for (const std::string& row : cb->Items) SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(row).c_str()));
    SendMessageW(h, CB_SETMINVISIBLE, static_cast<WPARAM>(std::max(cb->DropDownCount, 1)), 0);
    // The closed box as high as its design place: the field follows the font
    // otherwise.
    for (int i = 0; i < 2; ++i) {
      RECT r{};
      GetWindowRect(h, &r);
      const int diff = c.Height - (r.bottom - r.top);
      if (diff == 0) break;
      const LRESULT field = SendMessageW(h, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
      if (field == CB_ERR || field + diff <= 0) break;
      SendMessageW(h, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field + diff);
    }
  }

  for (Control* child : c.Children()) Create(*child, h);
  SendBevelsBack(c);
  subscriptions_.emplace_back(&c, c.Subscribe([this](Control& changed) { Apply(changed); }));
  Apply(c);
  return h;
}

void Win32FormWindow::SendBevelsBack(const Control& container) {
  // Bevels lie behind their siblings: they frame them. (A new child window
  // goes below its elder siblings, so this waits until all exist.)
  for (Control* child : container.Children())
    if (dynamic_cast<TBevel*>(child))
      if (HWND h = HandleOf(*child)) SetWindowPos(h, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32FormWindow::Apply(Control& c) {
  const Item* item = ItemOf(c);
  if (!item) return;
  HWND h = item->hwnd;
  applying_ = true;
  if (auto* l = dynamic_cast<TLabel*>(&c)) {
    const std::wstring text = Utf8ToWide(l->Caption());
    SetTextIfChanged(h, text);
    // A label whose size follows its text keeps at least its design size
    // and grows when the text needs more.
    if (l->AutoSize) {
      const SIZE need = TextExtent(fonts_.For(c, form_), text);
      SetWindowPos(h, nullptr, 0, 0, std::max<int>(c.Width, need.cx), std::max<int>(c.Height, need.cy),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    InvalidateRect(h, nullptr, TRUE);
  } else if (auto* b = dynamic_cast<TButton*>(&c)) {
    SetTextIfChanged(h, Utf8ToWide(b->Caption()));
  } else if (auto* e = dynamic_cast<TEdit*>(&c)) {
    SetTextIfChanged(h, Utf8ToWide(e->Text()));
  } else if (auto* cb = dynamic_cast<TComboBox*>(&c)) {
    // Rows read again (the ports present) replace those shown.
    bool same = SendMessageW(h, CB_GETCOUNT, 0, 0) == static_cast<LRESULT>(cb->Items.size());
    for (std::size_t i = 0; same && i < cb->Items.size(); ++i) same = RowText(h, i) == Utf8ToWide(cb->Items[i]);
    if (!same) {
      SendMessageW(h, CB_RESETCONTENT, 0, 0);
      for (const std::string& row : cb->Items)
        SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(row).c_str()));
    }
    if (SendMessageW(h, CB_GETCURSEL, 0, 0) != cb->ItemIndex())
      SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(cb->ItemIndex()), 0);
  } else if (dynamic_cast<TGauge*>(&c)) {
    InvalidateRect(h, nullptr, FALSE);
  }
  if (!IsWindowEnabled(h) != !c.Enabled()) EnableWindow(h, c.Enabled());
  if (HasStyle(h, WS_VISIBLE) != c.Visible()) ShowWindow(h, c.Visible() ? SW_SHOWNA : SW_HIDE);
  applying_ = false;
}

// ---------------------------------------------------------------- the form

void Win32FormWindow::ApplyForm() {
  SetTextIfChanged(hwnd_, Utf8ToWide(form_.Caption()));
  const bool enabled = form_.Enabled() && !blocked_;
  if (!IsWindowEnabled(hwnd_) != !enabled) EnableWindow(hwnd_, enabled);
  ApplyCloseCommand();
  const bool shown = HasStyle(hwnd_, WS_VISIBLE);
  if (form_.Visible() && !shown)
    ShowForm();
  else if (!form_.Visible() && shown)
    ShowWindow(hwnd_, SW_HIDE);
  ApplyFocus();
}

void Win32FormWindow::ApplyCloseCommand() {
  // Disabled by command and not greyed: the close box and the menu's Close
  // then do nothing.
  HMENU menu = GetSystemMenu(hwnd_, FALSE);
  if (!menu) return;
  const UINT want = form_.CloseCommandEnabled ? MF_ENABLED : MF_DISABLED;
  const UINT state = GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND);
  if (state == static_cast<UINT>(-1) || (state & (MF_DISABLED | MF_GRAYED)) == want) return;
  EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | want);
  DrawMenuBar(hwnd_);
}

void Win32FormWindow::ShowForm() {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  int x = form_.Left, y = form_.Top;
  if (form_.CenterOnScreen) {
    x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  }
  SetWindowPos(hwnd_, form_.AlwaysOnTop ? HWND_TOPMOST : HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  // Shown, it becomes the active window.
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  SetActiveWindow(hwnd_);
}

void Win32FormWindow::ApplyFocus() {
  Control* f = form_.Focused();
  HWND h = f ? HandleOf(*f) : nullptr;
  if (!h || h == hwnd_ || GetFocus() == h || !HasStyle(h, WS_TABSTOP)) return;
  // An inactive window takes the focus when it is activated.
  if (GetActiveWindow() == hwnd_) SetFocus(h);
}

void Win32FormWindow::FocusOnActivation() {
  Control* f = form_.Focused();
  HWND h = f && f->Usable() ? HandleOf(*f) : nullptr;
  if (!h || h == hwnd_)
    for (Control* c : form_.TabOrder)
      if (c->Usable()) {
        h = HandleOf(*c);
        break;
      }
  SetFocus(h ? h : hwnd_);
}

void Win32FormWindow::MoveFocus(bool forward) {
  const std::vector<Control*>& order = form_.TabOrder;
  if (order.empty()) return;
  Control* now = ControlOf(GetFocus());
  auto it = std::find(order.begin(), order.end(), now);
  const int n = static_cast<int>(order.size());
  int at = it == order.end() ? (forward ? -1 : 0) : static_cast<int>(it - order.begin());
  for (int step = 0; step < n; ++step) {
    at = ((forward ? at + 1 : at - 1) + n) % n;
    if (order[static_cast<std::size_t>(at)]->Usable()) {
      if (HWND h = HandleOf(*order[static_cast<std::size_t>(at)])) SetFocus(h);
      return;
    }
  }
}

bool Win32FormWindow::TakeKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN) return false;
  switch (msg.wParam) {
    case VK_TAB:
      if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return false;
      MoveFocus(GetKeyState(VK_SHIFT) >= 0);
      return true;
    case VK_RETURN:
    case VK_ESCAPE: {
      // An open drop-down list takes its own Enter and Esc.
      HWND f = GetFocus();
      if (const Item* i = ItemOf(f); i && dynamic_cast<TComboBox*>(i->control) && SendMessageW(f, CB_GETDROPPEDSTATE, 0, 0))
        return false;
      const bool enter = msg.wParam == VK_RETURN;
      RunHandler([this, enter] { enter ? form_.KeyEnter() : form_.KeyEscape(); });
      return true;
    }
    default:
      return false;
  }
}

void Win32FormWindow::SetBlocked(bool blocked) {
  blocked_ = blocked;
  ApplyForm();
}

void Win32FormWindow::BringToFront() {
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(hwnd_);
}

// ---------------------------------------------------------------- messages

LRESULT CALLBACK Win32FormWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32FormWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->Handle(hwnd, msg, wp, lp);
}

LRESULT Win32FormWindow::Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (lp) OnCommand(reinterpret_cast<HWND>(lp), HIWORD(wp));
      return 0;
    case WM_DRAWITEM:
      DrawLabel(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_CTLCOLORBTN:
      if (const Item* i = ItemOf(reinterpret_cast<HWND>(lp))) {
        SetBkColor(reinterpret_cast<HDC>(wp), GroundOf(*i->control));
        return reinterpret_cast<LRESULT>(GroundBrushOf(*i->control));
      }
      break;
    case WM_ERASEBKGND: {
      const Item* i = ItemOf(hwnd);
      if (i && (dynamic_cast<TGauge*>(i->control) || dynamic_cast<TImage*>(i->control))) return 1;  // painted whole
      RECT r{};
      GetClientRect(hwnd, &r);
      HBRUSH ground = GetSysColorBrush(COLOR_BTNFACE);
      if (i) {
        auto* panel = dynamic_cast<TPanel*>(i->control);
        ground = panel ? (panel->White ? static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)) : ground)
                       : GroundBrushOf(*i->control);
      }
      FillRect(reinterpret_cast<HDC>(wp), &r, ground);
      return 1;
    }
    case WM_PAINT:
      if (hwnd != hwnd_) {
        Paint(hwnd);
        return 0;
      }
      break;
    default:
      break;
  }
  if (hwnd == hwnd_) {
    if (hook_)
      if (const std::optional<LRESULT> answer = hook_(msg, wp, lp)) return *answer;
    switch (msg) {
      case WM_SYSCOMMAND:
        if ((wp & 0xfff0) != SC_CLOSE) break;
        [[fallthrough]];
      case WM_CLOSE:
        // The window only hides when its model says so. A close request that
        // still arrives while the Close command is disabled goes to the
        // form's own close handler, if it has one.
        if (form_.CloseCommandEnabled)
          RunHandler([this] { form_.CloseBox(); });
        else if (form_.OnCloseQuery)
          RunHandler([this] { form_.CloseRequest(); });
        return 0;
      case WM_ACTIVATE:
        if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp)) {
          FocusOnActivation();
          return 0;
        }
        break;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void Win32FormWindow::OnCommand(HWND child, UINT code) {
  const Item* item = ItemOf(child);
  if (!item) return;
  Control* c = item->control;
  auto focus_model = [this, c] { RunHandler([this, c] { form_.SetFocus(c); }); };
  if (auto* b = dynamic_cast<TButton*>(c)) {
    if (code == BN_CLICKED) RunHandler([b] { b->Click(); });
    if (code == BN_SETFOCUS) focus_model();
  } else if (auto* e = dynamic_cast<TEdit*>(c)) {
    if (code == EN_CHANGE && !applying_) {
      const std::string text = WideToUtf8(WindowText(child));
      RunHandler([e, &text] { e->SetText(text); });
    }
    if (code == EN_SETFOCUS) focus_model();
  } else if (auto* cb = dynamic_cast<TComboBox*>(c)) {
    if (code == CBN_SELCHANGE) {
      const int index = static_cast<int>(SendMessageW(child, CB_GETCURSEL, 0, 0));
      RunHandler([cb, index] { cb->SetItemIndex(index); });
    }
    // The list opens: the rows may be read again first.
    if (code == CBN_DROPDOWN) RunHandler([cb] { cb->DropDown(); });
    if (code == CBN_SETFOCUS) focus_model();
  }
}

void Win32FormWindow::DrawLabel(const DRAWITEMSTRUCT& dis) {
  const Item* item = ItemOf(dis.hwndItem);
  auto* l = item ? dynamic_cast<TLabel*>(item->control) : nullptr;
  if (!l) return;
  HDC dc = dis.hDC;
  RECT r = dis.rcItem;
  FillRect(dc, &r, GroundBrushOf(*l));
  const std::wstring text = Utf8ToWide(l->Caption());
  HFONT font = fonts_.For(*l, form_);
  // A fixed-size label whose text this face draws wider or taller is
  // narrowed to fit rather than cut off.
  if (!l->AutoSize) font = fonts_.Narrowed(font, text, r.right - r.left, r.bottom - r.top);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, IsWindowEnabled(dis.hwndItem) ? ToColorRef(l->TextColor) : GetSysColor(COLOR_GRAYTEXT));
  const UINT align = l->Alignment == TLabel::Align::Center ? DT_CENTER : DT_LEFT;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_NOPREFIX | DT_TOP | align);
  SelectObject(dc, old);
}

void Win32FormWindow::Paint(HWND hwnd) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r{};
  GetClientRect(hwnd, &r);
  const Item* item = ItemOf(hwnd);
  Control* c = item ? item->control : nullptr;
  if (auto* panel = dynamic_cast<TPanel*>(c)) {
    if (panel->SingleBorder) {
      HBRUSH b = CreateSolidBrush(kPanelBorder);
      FrameRect(dc, &r, b);
      DeleteObject(b);
    } else {
      Edge(dc, r, kWhite, kShadow);  // the raised edge of a plain panel
    }
  } else if (auto* bevel = dynamic_cast<TBevel*>(c)) {
    Edge(dc, r, bevel->Lowered ? kShadow : kWhite, bevel->Lowered ? kWhite : kShadow);
  } else if (dynamic_cast<TImage*>(c) && item->picture) {
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, item->picture);
    BitBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
  } else if (auto* g = dynamic_cast<TGauge*>(c)) {
    // Drawn off screen first, so that it does not flicker while it moves.
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, std::max<LONG>(r.right, 1), std::max<LONG>(r.bottom, 1));
    HGDIOBJ old = SelectObject(mem, bmp);
    DrawGauge(mem, r, g->Progress(), fonts_.For(*g, form_));
    BitBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
  }
  EndPaint(hwnd, &ps);
}

}  // namespace tav
