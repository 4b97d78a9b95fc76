/*
 * Plays a person at keyboard and mouse by sending synthetic Qt events to the widgets behind CWnd
 * handles, and reads back what they show. Menus and message boxes block their caller in event
 * loops of their own, so chooseFromSystemMenu and inspectNextMessageBox arm a timer whose callback
 * does the work from inside that loop. Posted work, such as a queued close, needs pumpUntil before
 * its effect shows. The QApplication that runWithFramework makes must exist throughout.
 */
#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QMessageBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QAbstractButton>
#include <QCheckBox>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <memory>

#include "ui/framework/qt/qt_backend.h"
#include "ui/framework/backend.h"
#include "ui/framework/testing.h"

namespace kalvex::ui::testing {

namespace {

QWidget* widgetOf(CWnd& w) { return static_cast<QWidget*>(w.m_hWnd); }

}  // namespace

int runWithFramework(int argc, char** argv, int (*body)(int&, char**)) {
  // QApplication reads the platform name while it is constructed, so the variable is set first; a
  // value already given is kept. QApplication also takes the arguments it knows out of argc and
  // argv, and body sees the rest.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  setShellDialogFont(L"", 0);
  return body(argc, argv);
}

void typeText(CWnd& control, const std::wstring& text) {
  QWidget* w = widgetOf(control);
  w->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(w, QString::fromStdWString(text));
}

// Works on a line edit only. The text goes in by Ctrl+V, so the edit's length limit and validator
// apply as they do for a person; what the clipboard held before is lost.
void pasteText(CWnd& control, const std::wstring& text) {
  auto* edit = qobject_cast<QLineEdit*>(widgetOf(control));
  QApplication::clipboard()->setText(QString::fromStdWString(text));
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
}

void clearText(CWnd& control) {
  auto* edit = qobject_cast<QLineEdit*>(widgetOf(control));
  edit->setFocus(Qt::OtherFocusReason);
  edit->selectAll();
  // A key press rather than setText, so that the edit reports a user's change (textEdited).
  QTest::keyClick(edit, Qt::Key_Delete);
}

void click(CWnd& control) {
  QWidget* w = widgetOf(control);
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

void doubleClick(CWnd& control) {
  QWidget* w = widgetOf(control);
  QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

void pressKey(CWnd& window, Key key) {
  QWidget* w = QApplication::focusWidget();
  QWidget* top = widgetOf(window);
  // A focused widget in another window must not get the key; the given window gets it then, and
  // also when nothing has the focus.
  if (w == nullptr || w->window() != top->window()) w = top;
  switch (key) {
    case Key::enter: QTest::keyClick(w, Qt::Key_Return); break;
    case Key::escape: QTest::keyClick(w, Qt::Key_Escape); break;
    case Key::altSpace: QTest::keyClick(w, Qt::Key_Space, Qt::AltModifier); break;
  }
}

void setFocus(CWnd& control) { widgetOf(control)->setFocus(Qt::OtherFocusReason); }

// The control that holds its window's focus (the offscreen platform has no active window).
bool hasFocus(CWnd& control) { return widgetOf(control)->window()->focusWidget() == widgetOf(control); }

std::vector<std::wstring> chooseFromSystemMenu(CWnd& window, UINT commandId, bool byKeyboard) {
  // Shared, so that a menu that never opened leaves the timer nothing dangling to write to.
  auto texts = std::make_shared<std::vector<std::wstring>>();
  // Armed before the menu opens, since the key or click below returns only once the menu's own
  // loop has ended and this callback has to run inside that loop. If no menu appears, the list
  // comes back empty.
  QTimer::singleShot(50, [texts, commandId] {
    QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (menu == nullptr && top->isVisible()) menu = qobject_cast<QMenu*>(top);
    }
    if (menu == nullptr) return;
    QAction* chosen = nullptr;
    for (QAction* a : menu->actions()) {
      texts->push_back(a->isSeparator() ? L"-" : a->text().toStdWString());
      // Items carry their command id as data. Of several matches the last is taken; with none the
      // menu is just closed and its texts are still returned.
      if (!a->isSeparator() && a->data().toUInt() == commandId) chosen = a;
    }
    // Closed first, so that a dialog opened by the action does not come up under an open popup.
    menu->close();
    if (chosen != nullptr) chosen->trigger();
  });
  QWidget* w = widgetOf(window);
  if (byKeyboard) {
    QApplication::setActiveWindow(w->window());  // shortcuts go to the active window only
    QTest::keyClick(w->window()->focusWidget() != nullptr ? w->window()->focusWidget() : w, Qt::Key_Space,
                    Qt::AltModifier);
  } else {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(w, &event);
  }
  return *texts;
}

void setModalDialogHook(std::function<void(CDialog&)> hook) { kalvex::ui::modalDialogHook() = std::move(hook); }

// Reads direct children only and leaves out kinds other than labels, buttons and line edits, so an
// index into the result need not be an index into the template.
std::vector<std::wstring> childTexts(CWnd& dialog) {
  std::vector<std::wstring> texts;
  for (QObject* o : widgetOf(dialog)->children()) {
    if (auto* l = qobject_cast<QLabel*>(o)) {
      texts.push_back(l->pixmap().isNull() ? l->text().toStdWString() : L"(icon)");
    } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
      texts.push_back(b->text().toStdWString());
    } else if (auto* e = qobject_cast<QLineEdit*>(o)) {
      texts.push_back(e->text().toStdWString());
    }
  }
  return texts;
}

std::vector<LabelFit> labelFits(CWnd& dialog) {
  std::vector<LabelFit> fits;
  auto shown = [](const QString& text) {
    QString s;
    for (int i = 0; i < text.size(); ++i) {  // "&&" shows one ampersand, "&x" underlines x
      // "&Run && stop" becomes "Run & stop"; a lone ampersand at the very end stays, as nothing
      // follows it.
      if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
      s += text[i];
    }
    return s;
  };
  for (QObject* o : widgetOf(dialog)->children()) {
    if (auto* box = qobject_cast<QCheckBox*>(o)) {
      const QStyle* style = box->style();
      // A 13 px indicator, a 6 px gap and 100 px of text would need 119 px.
      const int needed = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                         style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) +
                         box->fontMetrics().horizontalAdvance(shown(box->text()));
      fits.push_back({box->text().toStdWString(), needed, box->contentsRect().width(), true});
      continue;
    }
    auto* l = qobject_cast<QLabel*>(o);
    if (l == nullptr || !l->pixmap().isNull()) continue;
    fits.push_back({l->text().toStdWString(), l->fontMetrics().horizontalAdvance(shown(l->text())),
                    l->contentsRect().width()});
  }
  return fits;
}

bool inspectNextMessageBox(std::function<void(const MessageBoxView&)> inspect) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    // Stopped before inspect and the click, as either may run events and bring the timeout in
    // again. The timer is still emitting its signal here, hence deleteLater and not delete.
    timer->stop();
    timer->deleteLater();
    MessageBoxView view;
    if (auto* message = qobject_cast<QMessageBox*>(box)) {
      view.shownText = message->text().toStdWString();
    } else if (auto* text = box->findChild<QTextEdit*>()) {
      view.shownText = text->toPlainText().toStdWString();
      view.scrolls = text->verticalScrollBar()->maximum() > 0;
    }
    const QRect screen = box->screen()->availableGeometry();
    view.width = box->frameGeometry().width();
    view.height = box->frameGeometry().height();
    view.screenWidth = screen.width();
    view.screenHeight = screen.height();
    inspect(view);
    // The first button that meets either test is pressed. The return matters: the click may
    // already have closed the box, so accept must not follow it.
    for (auto* button : box->findChildren<QPushButton*>()) {
      if (button->isDefault() || button->text() == QStringLiteral("OK")) {
        button->click();
        return;
      }
    }
    box->accept();
  });
  timer->start();
  return true;
}

// done is asked before each slice and once more at the end, so it should have no side effects; if
// it holds already, no event is handled. Slices of 20 ms let the deadline be checked often.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

CRect controlRect(CWnd& control) {
  QRect g = widgetOf(control)->geometry();
  // QRect::right() is the last pixel inside, one less than what CRect holds: left 10 and width 40
  // give 49 there and 50 here.
  return CRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

bool isVisible(CWnd& window) { return widgetOf(window)->isVisible(); }

void queueClose(CWnd& window) { QCoreApplication::postEvent(widgetOf(window), new QCloseEvent); }

void setIconic(CWnd& window, bool iconic) {
  QWidget* w = widgetOf(window);
  // Only the minimized bit changes, so a maximized window is still maximized when restored.
  w->setWindowState(iconic ? (w->windowState() | Qt::WindowMinimized) : (w->windowState() & ~Qt::WindowMinimized));
}

std::vector<std::uint32_t> renderPixels(CWnd& window, int* width, int* height) {
  QWidget* w = widgetOf(window);
  QImage image = w->grab().toImage();
  *width = image.width();
  *height = image.height();
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) pixels.push_back(image.pixel(x, y) & 0xFFFFFF);
  }
  return pixels;
}

}  // namespace kalvex::ui::testing
