// The main dialog and the About box, driven through the real widgets on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <thread>
#include <cwchar>
#include <string>
#include <vector>

#include "engine/controller.h"
#include "engine/run_request.h"
#include "platform/platform.h"
#include "ui/framework/afx.h"
#include "ui/framework/testing.h"
#include "ui/kalvex_dlg.h"
#include "ui/resources/resource.h"

namespace t = kalvex::ui::testing;

namespace {

struct Box {
  std::wstring text, caption;
  UINT type;
};

class KalvexDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AfxSetMessageBoxHook([this](const MessageBoxRequest& r) {
      boxes.push_back({r.text.str(), r.caption.str(), r.type});
      return answer;
    });
    ASSERT_TRUE(dlg.Create(IDD_KALVEX_DIALOG));
    AfxGetApp()->m_pMainWnd = &dlg;
  }
  void TearDown() override {
    AfxSetMessageBoxHook(nullptr);
    t::setModalDialogHook(nullptr);
    AfxGetApp()->m_pMainWnd = nullptr;
  }
  CWnd& item(int id) { return *dlg.GetDlgItem(id); }
  CButton& checkBox() {
    autoThreads.m_hWnd = item(IDC_CHECK_AUTO_THREADS).m_hWnd;
    return autoThreads;
  }
  std::wstring text(int id) {
    CString s;
    item(id).GetWindowText(s);
    return s.str();
  }
  bool enabled(int id) { return item(id).IsWindowEnabled() != FALSE; }
  void fill(const std::wstring& r, const std::wstring& n) {
    t::typeText(item(IDC_EDIT_R), r);
    t::typeText(item(IDC_EDIT_N), n);
  }

  CKalvexDlg dlg;
  CButton autoThreads;
  std::vector<Box> boxes;
  int answer = IDCANCEL;
};

TEST_F(KalvexDlgTest, StartsWithTheProcessorsAndOneRepetition) {
  EXPECT_EQ(text(IDC_EDIT_THREADS), std::to_wstring(kalvex::processorCount()));
  EXPECT_EQ(text(IDC_EDIT_TIMES), L"1");
  EXPECT_EQ(text(IDC_EDIT_R), L"");
  EXPECT_EQ(text(IDC_EDIT_N), L"");
  EXPECT_FALSE(enabled(IDC_EDIT_THREADS));
  EXPECT_FALSE(enabled(IDC_STATIC_THREADS));
  EXPECT_TRUE(enabled(IDC_BUTTON_FIND));
  EXPECT_EQ(checkBox().GetCheck(), BST_CHECKED);
  EXPECT_TRUE(t::hasFocus(item(IDC_EDIT_R)));
  EXPECT_EQ(t::childTexts(dlg), (std::vector<std::wstring>{L"Find all the combinations of", L"", L"out of ", L"",
                                                           L"&Find", L"Set number of threads according to CPUs",
                                                           L"Set my number of threads: ", text(IDC_EDIT_THREADS), L"1",
                                                           L"Run number of times: "}));
}

TEST_F(KalvexDlgTest, ControlsSitWhereTheTemplatePutsThem) {
  auto [bx, by] = t::dialogBaseUnits(dlg);
  ASSERT_GT(bx, 0);
  // Dialog units to pixels as Windows converts them: rounded to the nearest pixel.
  auto px = [](int units, double base, int per) { return static_cast<int>(std::floor(units * base / per + 0.5)); };
  CRect r = t::controlRect(item(IDC_BUTTON_FIND));
  EXPECT_EQ(r.left, px(57, bx, 4));
  EXPECT_EQ(r.top, px(98, by, 8));
  EXPECT_EQ(r.Width(), px(107, bx, 4) - px(57, bx, 4));
  EXPECT_EQ(r.Height(), px(112, by, 8) - px(98, by, 8));
  CRect client;
  dlg.GetClientRect(&client);
  // Wider only by what texts too narrow for their words were given as the dialog opened.
  EXPECT_GE(client.Width(), px(164, bx, 4));
  EXPECT_LE(client.Width(), px(164, bx, 4) + px(16, bx, 4)) << "a few pixels at most";
  EXPECT_EQ(client.Height(), px(119, by, 8));
}

TEST_F(KalvexDlgTest, TheCheckBoxTogglesTheThreadFieldAndKeepsItsText) {
  t::click(item(IDC_CHECK_AUTO_THREADS));
  EXPECT_TRUE(enabled(IDC_EDIT_THREADS));
  EXPECT_TRUE(enabled(IDC_STATIC_THREADS));
  t::clearText(item(IDC_EDIT_THREADS));
  t::typeText(item(IDC_EDIT_THREADS), L"7");
  t::click(item(IDC_CHECK_AUTO_THREADS));
  EXPECT_FALSE(enabled(IDC_EDIT_THREADS));
  EXPECT_FALSE(enabled(IDC_STATIC_THREADS));
  EXPECT_EQ(text(IDC_EDIT_THREADS), L"7");
  t::doubleClick(item(IDC_CHECK_AUTO_THREADS));  // two toggles: back where it was
  EXPECT_FALSE(enabled(IDC_EDIT_THREADS));
}

TEST_F(KalvexDlgTest, TypingTakesDigitsOnlyButPastingTakesAnything) {
  t::typeText(item(IDC_EDIT_R), L"1a2-");
  EXPECT_EQ(text(IDC_EDIT_R), L"12");
  t::pasteText(item(IDC_EDIT_R), L"-1");
  EXPECT_EQ(text(IDC_EDIT_R), L"-1");
}

TEST_F(KalvexDlgTest, EachFailingCheckShowsItsOwnBox) {
  struct Case {
    const wchar_t *r, *n, *times, *threads;
    bool manualThreads;
    const wchar_t *text, *caption;
  };
  const std::wstring app = AfxGetAppName();
  const Case cases[] = {
      {L"", L"5", L"1", nullptr, false, L"The number of R elements is empty!", nullptr},
      {L"3", L"", L"1", nullptr, false, L"The number of N elements is empty!", nullptr},
      {L"6", L"5", L"1", nullptr, false, L"The number of R elements is greater than the N elements!", nullptr},
      {L"3", L"5", L"", nullptr, false, L"The number of times to run, is empty!", nullptr},
      {L"3", L"5", L"0", nullptr, false, L"The number of times to loop is zero or less!", nullptr},
      {L"3", L"5", L"-4", nullptr, false, L"The number of times to loop is zero or less!", nullptr},
      {L"3", L"5", L"1", L"0", true, L"Invalid number of threads to use!", L"Error"},
      {L"3", L"5", L"1", L"", true, L"Invalid number of threads to use!", L"Error"},
      {L"3", L"5", L"1", L"5000", true, L"Invalid number of threads to use!", L"Error"},
      {L"-1", L"5", L"1", nullptr, false, L"The number of R elements is greater than the N elements!", nullptr},
      {L"2147483647", L"2147483647", L"1", L"1024", true,
       L"The run needs 8796.1 GB of memory to hold 1024 combinations of 2147483647 elements, but this computer can "
       L"give only ",
       nullptr},
      {L"5", L"5", L"1", nullptr, false, L"Total number of combinations to be generated is 1\n Do you want to continue?",
       L"Confirmation"},
      {L"12abc", L"20", L"1", L"junk", false,
       L"Total number of combinations to be generated is 125970\n Do you want to continue?", L"Confirmation"},
  };
  for (const Case& c : cases) {
    boxes.clear();
    for (int id : {IDC_EDIT_R, IDC_EDIT_N, IDC_EDIT_TIMES}) t::clearText(item(id));
    t::pasteText(item(IDC_EDIT_R), c.r);
    t::pasteText(item(IDC_EDIT_N), c.n);
    t::pasteText(item(IDC_EDIT_TIMES), c.times);
    CButton& check = checkBox();
    if ((check.GetCheck() == BST_UNCHECKED) != c.manualThreads) t::click(check);
    if (c.threads != nullptr) t::pasteText(item(IDC_EDIT_THREADS), c.threads);
    t::click(item(IDC_BUTTON_FIND));
    ASSERT_EQ(boxes.size(), 1u) << c.text;
    // The memory box ends with this machine's own figure.
    EXPECT_EQ(boxes[0].text.substr(0, std::wcslen(c.text)), c.text);
    if (boxes[0].text.size() != std::wcslen(c.text)) {
      EXPECT_NE(boxes[0].text.find(L"fewer threads."), std::wstring::npos);
    }
    EXPECT_EQ(boxes[0].caption, c.caption != nullptr ? std::wstring(c.caption) : app) << c.text;
    EXPECT_TRUE(enabled(IDC_BUTTON_FIND)) << "Cancel and refusals leave the dialog idle";
  }
}

TEST_F(KalvexDlgTest, OkRunsTheBenchmarkToTheResultsBox) {
  fill(L"4", L"16");
  t::clearText(item(IDC_EDIT_TIMES));
  t::typeText(item(IDC_EDIT_TIMES), L"2");
  t::click(item(IDC_CHECK_AUTO_THREADS));
  t::clearText(item(IDC_EDIT_THREADS));
  t::typeText(item(IDC_EDIT_THREADS), L"3");
  answer = IDOK;
  t::click(item(IDC_BUTTON_FIND));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Total number of combinations to be generated is 1820\n Do you want to continue?");
  EXPECT_EQ(boxes[0].type, MB_OKCANCEL);
  for (int id : {IDC_BUTTON_FIND, IDC_CHECK_AUTO_THREADS, IDC_EDIT_R, IDC_EDIT_N, IDC_EDIT_THREADS, IDC_STATIC_THREADS,
                 IDC_EDIT_TIMES}) {
    EXPECT_FALSE(enabled(id)) << "control " << id << " is locked during the run";
  }
  ASSERT_TRUE(t::pumpUntil([this] { return boxes.size() == 2; }));
  EXPECT_EQ(boxes[1].caption, L"Results");
  const std::wstring& results = boxes[1].text;
  const std::wstring head = L"R: 4,\nN: 16,\nNumber of Threads: 3,\nNumber of Times: 2,\nNumber of processor detected: " +
                            std::to_wstring(kalvex::processorCount()) + L",\nTotal Duration Taken: ";
  EXPECT_EQ(results.substr(0, head.size()), head);
  EXPECT_NE(results.find(L"msec,\nTotal Combinations: 1820"), std::wstring::npos) << std::wstring(results);
  EXPECT_TRUE(enabled(IDC_BUTTON_FIND));
  EXPECT_TRUE(enabled(IDC_EDIT_THREADS)) << "the box is unchecked, so the thread field comes back";

  t::click(item(IDC_CHECK_AUTO_THREADS));
  boxes.clear();
  t::click(item(IDC_BUTTON_FIND));
  ASSERT_TRUE(t::pumpUntil([this] { return boxes.size() == 2; }));
  EXPECT_FALSE(enabled(IDC_EDIT_THREADS)) << "checked: the thread field stays disabled after the run";
  EXPECT_TRUE(enabled(IDC_EDIT_R));
}

TEST_F(KalvexDlgTest, TheMenuOpensTheAboutBox) {
  std::vector<std::wstring> aboutTexts;
  t::setModalDialogHook([&aboutTexts](CDialog& about) {
    aboutTexts = t::childTexts(about);
    t::pressKey(about, t::Key::escape);
  });
  for (bool byKeyboard : {false, true}) {
    aboutTexts.clear();
    std::vector<std::wstring> items = t::chooseFromSystemMenu(dlg, IDM_ABOUTBOX, byKeyboard);
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[items.size() - 2], L"-") << "a separator after the system's own items";
    EXPECT_EQ(items.back(), L"&About Kalvex...");
    EXPECT_NE(std::find_if(items.begin(), items.end(), [](const std::wstring& i) { return i.rfind(L"&Close", 0) == 0; }),
              items.end());
    EXPECT_EQ(aboutTexts, (std::vector<std::wstring>{L"(icon)", L"Kalvex Version 1.0",
                                                     L"Combinations on all cores", L"OK"}));
  }
  EXPECT_TRUE(t::isVisible(dlg)) << "closing the About box leaves the dialog";
}

TEST_F(KalvexDlgTest, EveryStaticTextFitsItsBoxAtTheTemplateFont) {
  std::vector<t::LabelFit> about;
  t::setModalDialogHook([&about](CDialog& box) {
    about = t::labelFits(box);
    t::pressKey(box, t::Key::escape);
  });
  t::chooseFromSystemMenu(dlg, IDM_ABOUTBOX, false);
  ASSERT_EQ(about.size(), 2u);
  for (const t::LabelFit& f : about) {
    std::printf("About box: \"%ls\" needs %d px of %d\n", f.text.c_str(), f.needed, f.available);
    EXPECT_LE(f.needed, f.available) << std::string(f.text.begin(), f.text.end()) << " needs " << f.needed
                                     << " px in a box of " << f.available;
  }
  // The main dialog's too: a text its template box is too narrow for (wine's stand-in for the
  // template font needs more than the template gives three of them) is widened as it opens.
  std::vector<t::LabelFit> main = t::labelFits(dlg);
  EXPECT_EQ(main.size(), 5u) << "four labels and the check box";
  for (const t::LabelFit& f : main) {
    std::printf("main dialog: \"%ls\" needs %d px of %d\n", f.text.c_str(), f.needed, f.available);
    EXPECT_LE(f.needed, f.available) << std::string(f.text.begin(), f.text.end()) << " needs " << f.needed
                                     << " px in a box of " << f.available;
  }
}

// Away from tests the shell font is the desktop's: the dialog grows with it, and every label
// and the check box keep their whole text, in two common faces at the sizes desktops use.
// Base units rounded to whole pixels, as Windows has them, cut three labels at 9 pt.
TEST(DialogsAtTheDesktopFont, EveryLabelFitsAtCommonFaceAndSizes) {
  if (!t::setShellDialogFont(L"DejaVu Sans", 9)) GTEST_SKIP() << "the system decides the dialog font here";
  for (const wchar_t* family : {L"DejaVu Sans", L"Nimbus Sans"}) {
    double lastBase = 0;
    for (int points : {8, 9, 10, 11, 12, 14}) {
      t::setShellDialogFont(family, points);
      CKalvexDlg dlg;
      ASSERT_TRUE(dlg.Create(IDD_KALVEX_DIALOG));
      AfxGetApp()->m_pMainWnd = &dlg;
      std::vector<t::LabelFit> fits = t::labelFits(dlg);
      t::setModalDialogHook([&fits](CDialog& about) {
        for (const t::LabelFit& f : t::labelFits(about)) fits.push_back(f);
        t::pressKey(about, t::Key::escape);
      });
      t::chooseFromSystemMenu(dlg, IDM_ABOUTBOX, false);
      t::setModalDialogHook(nullptr);
      EXPECT_EQ(fits.size(), 7u) << "four labels and the check box, and the About box's two";
      for (const t::LabelFit& f : fits) {
        EXPECT_LE(f.needed, f.available) << std::string(f.text.begin(), f.text.end()) << " needs " << f.needed
                                         << " px of " << f.available << " at " << points << " pt "
                                         << std::string(family, family + std::wcslen(family));
      }
      const double base = t::dialogBaseUnits(dlg).first;
      EXPECT_GT(base, lastBase) << "a larger font makes a wider dialog";
      lastBase = base;
      AfxGetApp()->m_pMainWnd = nullptr;
    }
  }
  t::setShellDialogFont(L"", 0);
}

TEST_F(KalvexDlgTest, ALongCountIsShownWholeInTheConfirmationBox) {
  // The backend's own box, not the fixture's hook: counts of 107, 300 and 9,029 digits.
  AfxSetMessageBoxHook(nullptr);
  for (std::size_t digits : {107u, 300u, 9029u}) {
    std::wstring count;
    for (std::size_t i = 0; i < digits; ++i) count.push_back(static_cast<wchar_t>(L'1' + i % 9));
    const std::wstring text = L"Total number of combinations to be generated is " + count + L"\n Do you want to continue?";
    t::MessageBoxView view;
    if (!t::inspectNextMessageBox([&view](const t::MessageBoxView& v) { view = v; })) {
      GTEST_SKIP() << "this backend cannot look into its message boxes";
    }
    EXPECT_EQ(dlg.MessageBox(text.c_str(), L"Confirmation", MB_OKCANCEL), IDOK);
    EXPECT_EQ(view.shownText, text) << digits << " digits: every one shown";
    EXPECT_LE(view.width, view.screenWidth) << digits << " digits";
    EXPECT_LE(view.height, view.screenHeight) << digits << " digits";
    if (digits == 9029u) {
      EXPECT_TRUE(view.scrolls) << "taller than the screen: the text scrolls";
    }
  }
}

// A real run of a few seconds: the caption shows its repetition and share as it goes, read from
// the live window, and is the template's again by the time the results box shows.
TEST_F(KalvexDlgTest, TheCaptionShowsTheProgressOfARun) {
  auto caption = [this] {
    CString s;
    dlg.GetWindowText(s);
    return s.str();
  };
  std::wstring atResults;
  AfxSetMessageBoxHook([&](const MessageBoxRequest& r) {
    if (r.caption.str() == L"Results") atResults = caption();
    boxes.push_back({r.text.str(), r.caption.str(), r.type});
    return IDOK;
  });
  // C(35, 17) = 4,537,567,650 a repetition: a second or more on 2 threads of the fastest machine
  // here (C(33, 16) took 0.33 s for all three, which left time for one update of the caption).
  fill(L"17", L"35");
  item(IDC_EDIT_TIMES).SetWindowText(L"3");
  checkBox().SetCheck(BST_UNCHECKED);
  dlg.OnAutoThreadsClicked();
  item(IDC_EDIT_THREADS).SetWindowText(L"2");
  t::click(item(IDC_BUTTON_FIND));
  std::vector<std::wstring> seen;
  ASSERT_TRUE(t::pumpUntil(
      [&] {
        const std::wstring c = caption();
        if (seen.empty() || seen.back() != c) seen.push_back(c);
        return boxes.size() == 2;
      },
      std::chrono::seconds(300)));
  for (const std::wstring& c : seen) {
    std::string shown;  // ASCII for any console: the dash as "-"
    for (wchar_t ch : c) shown.push_back(ch < 128 ? static_cast<char>(ch) : '-');
    std::printf("caption: %s\n", shown.c_str());
  }
  EXPECT_EQ(atResults, L"Kalvex") << "the caption is restored before the results box";
  EXPECT_EQ(caption(), L"Kalvex");
  int percents = 0;
  for (const std::wstring& c : seen) {
    if (c == L"Kalvex") continue;
    ++percents;
    unsigned repetition = 0, times = 0, percent = 0;
    ASSERT_EQ(std::swscanf(c.c_str(), L"Kalvex \u2013 %u/%u, %u%%", &repetition, &times, &percent), 3)
        << std::string(c.begin(), c.end());
    EXPECT_EQ(times, 3u);
    EXPECT_GE(repetition, 1u);
    EXPECT_LE(repetition, 3u);
    EXPECT_LE(percent, 100u);
  }
  EXPECT_GE(percents, 2) << "several updates over a run of seconds";
}

TEST_F(KalvexDlgTest, ACloseWhileTheCountBlocksEndsTheDialogWithoutAsking) {
  fill(L"5", L"10");
  t::queueClose(dlg);  // waiting in the queue while Find's count runs, as it would after a click
  t::click(item(IDC_BUTTON_FIND));
  EXPECT_TRUE(boxes.empty()) << "no confirmation after a close";
  EXPECT_FALSE(t::isVisible(dlg));
}

// A close queued right after Find, before the run's thread has begun: the application must see
// the run (it ends the process rather than tear down what the thread uses), from the moment
// Find returns until the request is handed back.
TEST_F(KalvexDlgTest, ARunIsInProgressFromFindUntilItsHandBack) {
  fill(L"15", L"30");  // C(30, 15) = 155,117,520: a tenth of a second or more, so it has not ended yet
  answer = IDOK;
  t::click(item(IDC_BUTTON_FIND));
  EXPECT_TRUE(kalvex::runInProgress()) << "counted before its thread started";
  t::queueClose(dlg);
  ASSERT_TRUE(t::pumpUntil([this] { return !t::isVisible(dlg); }));
  ASSERT_TRUE(t::pumpUntil([] { return !kalvex::runInProgress(); }, std::chrono::seconds(300)));
  // And a thread that could not start is no run: Find's failure path takes the count back.
  kalvex::runStarting();
  kalvex::runNotStarted();
  EXPECT_FALSE(kalvex::runInProgress());
}

// A run that ends just as its window is destroyed: the hand-back comes from the controller
// thread after the UI thread deleted the window, and must neither touch the gone window nor
// lose the request (the sanitizer builds see either). The window lock makes the two orders
// the only ones: a post before the destruction reaches a live window.
TEST_F(KalvexDlgTest, AHandBackAfterTheWindowIsDestroyedIsDroppedSafely) {
  fill(L"2", L"4");
  answer = IDOK;
  t::click(item(IDC_BUTTON_FIND));  // a first run installs the dialog's hand-back
  ASSERT_TRUE(t::pumpUntil([this] { return boxes.size() == 2; }));
  auto* closing = new CKalvexDlg;
  ASSERT_TRUE(closing->Create(IDD_KALVEX_DIALOG));
  AfxGetApp()->m_pMainWnd = closing;
  delete closing;
  EXPECT_EQ(AfxGetApp()->m_pMainWnd, nullptr) << "a destroyed main window is no longer the main window";
  std::thread controller([] { kalvex::handBackToTarget(new kalvex::RunRequest); });
  controller.join();
  t::pumpUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(boxes.size(), 2u) << "nothing was shown for the dropped request";
}

TEST_F(KalvexDlgTest, EscapeEndsTheDialog) {
  t::pressKey(dlg, t::Key::escape);
  EXPECT_FALSE(t::isVisible(dlg));
}

TEST_F(KalvexDlgTest, EnterPressesFindWhenItHasTheFocusAndEndsTheDialogElsewhere) {
  fill(L"2", L"6");
  t::setFocus(item(IDC_BUTTON_FIND));
  t::pressKey(dlg, t::Key::enter);
  ASSERT_EQ(boxes.size(), 1u) << "Enter on Find is Find";
  EXPECT_EQ(boxes[0].caption, L"Confirmation");
  EXPECT_TRUE(t::isVisible(dlg));
  t::setFocus(item(IDC_EDIT_N));
  t::pressKey(dlg, t::Key::enter);
  EXPECT_FALSE(t::isVisible(dlg)) << "Enter anywhere else is the dialog's OK";
}

TEST_F(KalvexDlgTest, TheMinimisedWindowShowsTheIconCentred) {
#ifdef _WIN32
  GTEST_SKIP() << "a minimised window has no client area to render here";
#endif
  t::setIconic(dlg, true);
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels = t::renderPixels(dlg, &w, &h);
  ASSERT_GT(w, 32);
  // The icon's tile colour (38, 50, 92) fills its middle; the odd pixel goes left and top.
  const int x0 = (w - 32 + 1) / 2, y0 = (h - 32 + 1) / 2;
  EXPECT_EQ(pixels[static_cast<std::size_t>((y0 + 8) * w + x0 + 3)], 0x26325Cu);
  EXPECT_NE(pixels[static_cast<std::size_t>((y0 + 8) * w + x0 - 3)], 0x26325Cu);
  t::setIconic(dlg, false);
}

}  // namespace

int main(int argc, char** argv) {
  return t::runWithFramework(argc, argv, [](int& count, char** values) {
    CWinApp testApp;
    ::testing::InitGoogleTest(&count, values);
    return RUN_ALL_TESTS();
  });
}
