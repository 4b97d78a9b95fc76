// The framework over Qt 6 Widgets: dialogs built from the template data, controls, message
// dispatch, painting, the system menu stand-in, message boxes and threads.
#include <algorithm>
#include <cmath>
#include <optional>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QScrollBar>
#include <QGuiApplication>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QHBoxLayout>


#include "ui/framework/backend.h"
#include "ui/framework/qt/qt_backend.h"
#include "ui/framework/testing.h"

namespace kalvex::ui {

namespace {

// What the templates' shell font stands for: the desktop's general font, unless a test program
// has set a given font (g_shellFont) or the template's own face and size.
std::optional<QFont> g_shellFont;
bool g_shellFontIsTemplates = false;

QString toQ(const wchar_t* s) { return QString::fromWCharArray(s); }
QString toQ(const CString& s) { return QString::fromStdWString(s.str()); }

QWidget* widgetOf(HWND h) { return static_cast<QWidget*>(h); }

// "MS Shell Dlg" names the system's dialog font on Windows, whatever face that is. Here it is
// the desktop's general font at the desktop's size, so that the dialog follows the user's font
// and DPI settings. Any other face is taken as the template names it.
QFont dialogFont(const DialogTemplate& t) {
  const QString face = toQ(t.fontName);
  const bool shell = face == QLatin1String("MS Shell Dlg") || face == QLatin1String("MS Shell Dlg 2");
  if (!shell || g_shellFontIsTemplates) return QFont(face, t.pointSize);
  return g_shellFont ? *g_shellFont : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

// A message queued for a window: delivered on the UI thread, dropped with the window.
class MessageEvent : public QEvent {
 public:
  static QEvent::Type type() {
    static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
  }
  MessageEvent(UINT m, WPARAM w, LPARAM l) : QEvent(type()), message(m), wParam(w), lParam(l) {}
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// An edit that takes typed digits only, as ES_NUMBER does; pasted text still gets in.
class NumberEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const QString t = e->text();
    bool typed = !t.isEmpty() && t[0].isPrint() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (typed && !t[0].isDigit()) {
      QApplication::beep();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
};

}  // namespace

class DialogWindow : public QDialog {
 public:
  DialogWindow(CDialog* owner, const DialogTemplate& t, QWidget* parent)
      : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            ((t.style & kWsSysMenu) ? Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                                                    : Qt::WindowType(0))),
        owner_(owner),
        hasSystemMenu_((t.style & kWsSysMenu) != 0) {
    setWindowTitle(toQ(t.caption));
    const QFont font = dialogFont(t);
    setFont(font);
    // Base units from the font, as Windows forms them: the average width of the 52 letters, and
    // the height. Windows rounds the width to a whole pixel; here its fraction is kept, so that
    // the dialog grows with the font in proportion: rounded, a 9 pt DejaVu Sans (average
    // 7.41 px, rounded to 7) leaves three labels a few pixels short of their text.
    baseX_ = QFontMetricsF(font).horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52.0;
    baseY_ = QFontMetrics(font).height();
    setFixedSize(dluX(t.cx), dluY(t.cy));
    for (int i = 0; i < t.controlCount; ++i) addControl(t.controls[i]);
    auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(menuKey, &QShortcut::activated, this, [this] { showSystemMenu(mapToGlobal(QPoint(0, 0))); });
  }

  // Rounded to the nearest pixel, as Windows' MapDialogRect does.
  int dluX(int v) const { return static_cast<int>(std::floor(v * baseX_ / 4 + 0.5)); }
  int dluY(int v) const { return (v * baseY_ + 4) / 8; }
  std::pair<double, int> baseUnits() const { return {baseX_, baseY_}; }
  bool hasSystemMenu() const { return hasSystemMenu_; }
  QWidget* child(int id) const {
    auto it = children_.find(id);
    return it != children_.end() ? it->second : nullptr;
  }
  const std::vector<QWidget*>& ordered() const { return ordered_; }
  QPainter* painter = nullptr;

  void showSystemMenu(const QPoint& at) {
    CMenu* menu = owner_->GetSystemMenu(FALSE);
    if (menu == nullptr) return;
    QMenu popup(this);
    for (const CMenu::Item& item : menu->Items()) {
      if (item.flags & MF_SEPARATOR) {
        popup.addSeparator();
        continue;
      }
      QString text = toQ(item.text);
      QString shortcut = text.section('\t', 1);
      QAction* action = popup.addAction(text.section('\t', 0, 0));
      if (!shortcut.isEmpty()) action->setShortcut(QKeySequence(shortcut));
      const UINT id = item.id;
      action->setData(id);
      connect(action, &QAction::triggered, this, [this, id] { owner_->SendMessage(WM_SYSCOMMAND, id, 0); });
    }
    popup.exec(at);
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == MessageEvent::type()) {
      auto* m = static_cast<MessageEvent*>(e);
      owner_->WindowProc(m->message, m->wParam, m->lParam);
      return true;
    }
    return QDialog::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      // Enter presses the focused push button; elsewhere it is the dialog's OK command.
      if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
        button->click();
      } else {
        owner_->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
      }
      return;
    }
    if (e->key() == Qt::Key_Escape) {
      owner_->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
      return;
    }
    QDialog::keyPressEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    e->ignore();  // the dialog's own close handling decides, then ends the dialog
    if (collectingClose_) {
      closeSeen_ = true;
      return;
    }
    owner_->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  void paintEvent(QPaintEvent* e) override {
    pendingPaint_ = e;
    owner_->SendMessage(WM_PAINT);
    pendingPaint_ = nullptr;
  }
  void contextMenuEvent(QContextMenuEvent* e) override { showSystemMenu(e->globalPos()); }

 public:
  // Delivers what is queued except input, noting (not acting on) a close that comes with it.
  bool takePendingClose() {
    collectingClose_ = true;
    closeSeen_ = false;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    collectingClose_ = false;
    return closeSeen_;
  }
  void defaultPaint() {
    if (pendingPaint_ != nullptr) QDialog::paintEvent(pendingPaint_);
  }

 private:
  bool collectingClose_ = false;
  bool closeSeen_ = false;
  void addControl(const ControlTemplate& c) {
    QWidget* w = nullptr;
    const QString text = toQ(c.text);
    switch (c.kind) {
      case ControlKind::staticText: {
        auto* label = new QLabel(text, this);
        label->setAlignment((c.style & kSsRight) == kSsRight ? Qt::AlignRight | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
        label->setTextFormat(Qt::PlainText);
        w = label;
        break;
      }
      case ControlKind::icon: {
        auto* label = new QLabel(this);
        auto* icon = static_cast<QIcon*>(backendLoadIcon(c.iconId));
        if (icon != nullptr) label->setPixmap(icon->pixmap(32, 32));
        w = label;
        break;
      }
      case ControlKind::edit: {
        QLineEdit* edit = (c.style & kEsNumber) ? new NumberEdit(text, this) : new QLineEdit(text, this);
        w = edit;
        break;
      }
      case ControlKind::pushButton: {
        auto* button = new QPushButton(text, this);
        button->setAutoDefault(false);
        button->setDefault((c.style & 0xF) == kBsDefPushButton);
        connectClicks(button, c.id);
        w = button;
        break;
      }
      case ControlKind::checkBox: {
        auto* box = new QCheckBox(text, this);
        connectClicks(box, c.id);
        w = box;
        break;
      }
    }
    // Corners are converted, not sizes, so that adjacent controls meet as they do on Windows.
    w->setGeometry(dluX(c.x), dluY(c.y), c.kind == ControlKind::icon ? 32 : dluX(c.x + c.cx) - dluX(c.x),
                   c.kind == ControlKind::icon ? 32 : dluY(c.y + c.cy) - dluY(c.y));
    if (!(c.style & kWsTabStop) && c.kind != ControlKind::edit) w->setFocusPolicy(Qt::NoFocus);
    w->setProperty("kalvexId", c.id);
    if (c.id != -1) children_[c.id] = w;
    ordered_.push_back(w);
  }
  void connectClicks(QAbstractButton* button, int id) {
    connect(button, &QAbstractButton::clicked, this, [this, id, button] {
      owner_->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
    });
  }

  CDialog* owner_;
  bool hasSystemMenu_;
  double baseX_ = 1;
  int baseY_ = 1;
  std::map<int, QWidget*> children_;
  std::vector<QWidget*> ordered_;
  QPaintEvent* pendingPaint_ = nullptr;
};

DialogWindow* dialogWindowOf(HWND h) { return dynamic_cast<DialogWindow*>(widgetOf(h)); }

HWND backendCreateDialog(CDialog* owner, const DialogTemplate& t, HWND parent) {
  auto* window = new DialogWindow(owner, t, widgetOf(parent));
  owner->m_hWnd = window;
  const BOOL focusFirst = owner->OnInitDialog();
  window->show();
  window->activateWindow();
  if (focusFirst) {
    for (QWidget* w : window->ordered()) {
      if (w->focusPolicy() != Qt::NoFocus && w->isEnabled()) {
        w->setFocus(Qt::OtherFocusReason);
        break;
      }
    }
  }
  return window;
}

intptr_t backendRunModal(CDialog* owner, const DialogTemplate& t, HWND parent) {
  auto* window = static_cast<DialogWindow*>(backendCreateDialog(owner, t, parent));
  if (modalDialogHook()) {
    QTimer::singleShot(0, window, [owner] {
      if (modalDialogHook()) modalDialogHook()(*owner);
    });
  }
  const int result = window->exec();
  {
    std::lock_guard<std::recursive_mutex> lock(windowLock());
    owner->m_hWnd = nullptr;
  }
  delete window;
  return result;
}

LRESULT backendSendMessage(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return wnd->WindowProc(message, wParam, lParam);
}

void backendAttachSystemMenu(HWND, CMenu& menu, BOOL) {
  menu.AppendMenu(MF_STRING, SC_CLOSE, L"&Close\tAlt+F4");  // the system's own item
}

bool backendAppendMenu(CMenu&, const CMenu::Item&) { return true; }  // the menu is built from the items when shown

void backendEndDialog(HWND dialog, int result) { dialogWindowOf(dialog)->done(result); }

void backendDestroyDialog(HWND dialog) { delete widgetOf(dialog); }

HWND backendChild(HWND dialog, int id) {
  DialogWindow* window = dialogWindowOf(dialog);
  return window != nullptr ? window->child(id) : nullptr;
}

bool backendHasSystemMenu(HWND window) {
  DialogWindow* w = dialogWindowOf(window);
  return w != nullptr && w->hasSystemMenu();
}

LRESULT backendDefaultProcessing(CWnd* wnd, UINT message, WPARAM wParam, LPARAM) {
  DialogWindow* window = dialogWindowOf(wnd->m_hWnd);
  if (window == nullptr) return 0;
  if (message == WM_PAINT) {
    window->defaultPaint();
  } else if (message == WM_ICONERASEBKGND) {
    auto* painter = reinterpret_cast<QPainter*>(wParam);
    if (painter != nullptr) painter->fillRect(window->rect(), window->palette().window());
    return 1;
  }
  return 0;
}

// Icons are shared, as resource icons are on Windows: loaded once, never destroyed.
HICON backendLoadIcon(int id) {
  static std::map<int, QIcon*> loaded;
  if (auto it = loaded.find(id); it != loaded.end()) return it->second;
  std::size_t size = 0;
  const unsigned char* data = findIconResource(id, &size);
  if (data == nullptr) return nullptr;
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "ico");
  auto* icon = new QIcon;
  for (int i = 0; i < reader.imageCount(); ++i) {
    reader.jumpToImage(i);
    QImage image = reader.read();
    if (!image.isNull()) icon->addPixmap(QPixmap::fromImage(image));
  }
  loaded[id] = icon;
  return icon;
}

CString backendExecutableName() {
  return CString(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName().toStdWString());
}

namespace {

// The message box for a text with a word no label can wrap: the same text and buttons, the
// text wrapped anywhere in a read-only view, the box never wider than the screen and the text
// scrolling when the box would be taller than it.
int longTextMessageBox(const MessageBoxRequest& request) {
  QDialog box(request.owner != nullptr ? widgetOf(request.owner->m_hWnd) : nullptr);
  box.setWindowTitle(toQ(request.caption));
  auto* layout = new QVBoxLayout(&box);
  auto* view = new QTextEdit(&box);
  view->setReadOnly(true);
  view->setFrameShape(QFrame::NoFrame);
  view->viewport()->setAutoFillBackground(false);
  view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  view->setPlainText(toQ(request.text));
  layout->addWidget(view);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  QPushButton* ok = new QPushButton(QStringLiteral("OK"), &box);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
  buttons->addWidget(ok);
  if ((request.type & 0xF) == MB_OKCANCEL) {
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &box);
    QObject::connect(cancel, &QPushButton::clicked, &box, &QDialog::reject);
    buttons->addWidget(cancel);
  }
  layout->addLayout(buttons);
  const QRect screen = (box.screen() != nullptr ? box.screen() : QGuiApplication::primaryScreen())->availableGeometry();
  const int width = std::min(screen.width() * 9 / 10, view->fontMetrics().averageCharWidth() * 80 + 48);
  // The text's height wrapped to the view's width, with the view's margins and the buttons.
  const int textWidth = width - 48;
  const QRect needed = view->fontMetrics().boundingRect(QRect(0, 0, textWidth, 1 << 24), Qt::TextWrapAnywhere,
                                                        toQ(request.text));
  const int wanted = needed.height() + 2 * view->document()->documentMargin() + ok->sizeHint().height() + 48;
  box.resize(width, std::min(wanted, screen.height() * 85 / 100));
  const bool accepted = box.exec() == QDialog::Accepted;
  return accepted || (request.type & 0xF) != MB_OKCANCEL ? IDOK : IDCANCEL;
}

}  // namespace

int backendMessageBox(const MessageBoxRequest& request) {
  if (hasUnwrappableWord(request.text)) return longTextMessageBox(request);
  QMessageBox box(request.owner != nullptr ? widgetOf(request.owner->m_hWnd) : nullptr);
  box.setIcon(QMessageBox::NoIcon);
  box.setWindowTitle(toQ(request.caption));
  box.setText(toQ(request.text));
  box.setTextFormat(Qt::PlainText);
  // Plain buttons: the standard ones carry the style's built-in icons, which the desktop's
  // own message boxes do not.
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  if ((request.type & 0xF) == MB_OKCANCEL) {
    box.setEscapeButton(box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
  } else {
    box.setEscapeButton(ok);
  }
  box.exec();
  return box.clickedButton() == ok ? IDOK : IDCANCEL;
}


std::pair<double, int> testing::dialogBaseUnits(CWnd& dialog) { return dialogWindowOf(dialog.m_hWnd)->baseUnits(); }

bool testing::setShellDialogFont(const std::wstring& family, int points) {
  g_shellFontIsTemplates = family.empty();
  if (family.empty()) {
    g_shellFont.reset();
  } else {
    g_shellFont = QFont(QString::fromStdWString(family), points);
  }
  return true;
}

}  // namespace kalvex::ui

using kalvex::ui::widgetOf;

bool kalvex::ui::backendPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  QCoreApplication::postEvent(widgetOf(window), new kalvex::ui::MessageEvent(message, wParam, lParam));
  return true;
}

void CWnd::GetWindowText(CString& text) const {
  QWidget* w = widgetOf(m_hWnd);
  QString t;
  if (auto* e = qobject_cast<QLineEdit*>(w)) t = e->text();
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) t = b->text();
  else if (auto* l = qobject_cast<QLabel*>(w)) t = l->text();
  else if (w != nullptr) t = w->windowTitle();
  text = CString(t.toStdWString());
}

// A window's timers: QTimers owned by its widget, named by their id, each delivering WM_TIMER
// through the window's own message handling.
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, void*) {
  QWidget* w = widgetOf(m_hWnd);
  if (w == nullptr || id == 0) return 0;
  KillTimer(id);
  auto* timer = new QTimer(w);
  timer->setObjectName(QStringLiteral("kalvex-timer-%1").arg(id));
  CWnd* self = this;
  QObject::connect(timer, &QTimer::timeout, w, [self, id] { self->WindowProc(WM_TIMER, id, 0); });
  timer->start(static_cast<int>(elapseMs));
  return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
  QWidget* w = widgetOf(m_hWnd);
  if (w == nullptr) return FALSE;
  auto* timer = w->findChild<QTimer*>(QStringLiteral("kalvex-timer-%1").arg(id), Qt::FindDirectChildrenOnly);
  if (timer == nullptr) return FALSE;
  timer->stop();
  timer->deleteLater();
  timer->setObjectName(QString());
  return TRUE;
}

void CWnd::SetWindowText(LPCTSTR text) {
  QWidget* w = widgetOf(m_hWnd);
  QString t = kalvex::ui::toQ(text);
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(t);
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(t);
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(t);
  else if (w != nullptr) w->setWindowTitle(t);
}

BOOL CWnd::EnableWindow(BOOL enable) {
  QWidget* w = widgetOf(m_hWnd);
  BOOL wasDisabled = !w->isEnabled();
  w->setEnabled(enable != FALSE);
  return wasDisabled;
}

BOOL CWnd::TakePendingClose() {
  kalvex::ui::DialogWindow* window = kalvex::ui::dialogWindowOf(m_hWnd);
  return window != nullptr && window->takePendingClose() ? TRUE : FALSE;
}

BOOL CWnd::IsWindowEnabled() const { return widgetOf(m_hWnd)->isEnabled(); }
BOOL CWnd::IsIconic() const { return widgetOf(m_hWnd)->isMinimized(); }

void CWnd::GetClientRect(CRect* rect) const {
  QWidget* w = widgetOf(m_hWnd);
  *rect = CRect{0, 0, w->width(), w->height()};
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  if (icon != nullptr && big) widgetOf(m_hWnd)->setWindowIcon(*static_cast<QIcon*>(icon));
  return nullptr;
}

int CButton::GetCheck() const {
  auto* box = qobject_cast<QAbstractButton*>(widgetOf(m_hWnd));
  return box != nullptr && box->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int check) {
  if (auto* box = qobject_cast<QAbstractButton*>(widgetOf(m_hWnd))) box->setChecked(check == BST_CHECKED);
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hDC(new QPainter(widgetOf(wnd->m_hWnd))) {}
CPaintDC::~CPaintDC() { delete static_cast<QPainter*>(m_hDC); }

void CPaintDC::DrawIcon(int x, int y, HICON icon) {
  if (icon == nullptr) return;
  static_cast<QPainter*>(m_hDC)->drawPixmap(x, y, static_cast<QIcon*>(icon)->pixmap(32, 32));
}

int GetSystemMetrics(int index) { return index == SM_CXICON || index == SM_CYICON ? 32 : 0; }

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*) { return TRUE; }  // Qt registers its widgets itself
