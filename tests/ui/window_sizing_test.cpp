// How the filter windows size: which controls follow which edge, whole list rows, the bar
// between the web editor's long fields, the smallest sizes, the saved rectangles and F1.
#include "ui_fixture.h"

#include "config/window_slots.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "support/text_stream.h"
#include "ui/filter_editors.h"
#include "ui/filter_list_dialog.h"
#include "ui/match_test_window.h"
#include "ui/window_sizing.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QTreeWidget>

#include <memory>

namespace sievo::test {
namespace {

enum Keeps : unsigned { kRight = 0x1, kBottom = 0x2, kWidth = 0x4, kHeight = 0x8 };

class WindowSizingTest : public QtFixture {
protected:
    void SetUp() override {
        QtFixture::SetUp();
        ClearWindowSlots();
        std::string web, headers;
        for (int i = 0; i < 30; ++i) {
            web +=
                "Name = \"filter " + std::to_string(i) + "\"\nActive = TRUE\nLimit = 256\nMatch = \"x\"\n\n";
            headers +=
                "In = TRUE\nOut = TRUE\nKey = \"X-Header-" + std::to_string(i) + ":\"\nMatch = \"*\"\n\n";
        }
        TextStream w(web), h(headers);
        (void)ReadWebFilters(w.get(), 0, 0, WebFilterList);       // setup
        (void)ReadHeaderFilters(h.get(), 0, 0, HeaderFilterList); // setup
    }
    void TearDown() override {
        MatchTestClose();
        QtFixture::TearDown();
        FreeWebFilters();
        FreeHeaderFilters();
        ClearWindowSlots();
    }
    // The windows under test, opened as the program opens them.
    enum class Window { WebList, HeaderList, WebEditor, HeaderEditor, MatchTest };
    std::unique_ptr<QDialog> Open(Window which) {
        std::unique_ptr<QDialog> d;
        switch (which) {
        case Window::WebList:
            d = std::make_unique<FilterListDialog>(FilterSet::Web);
            break;
        case Window::HeaderList:
            d = std::make_unique<FilterListDialog>(FilterSet::Header);
            break;
        case Window::WebEditor:
            d = std::make_unique<WebFilterEditor>(work_web, EditMode::Edit, 0);
            break;
        case Window::HeaderEditor:
            d = std::make_unique<HeaderFilterEditor>(work_headers, EditMode::Edit, 0);
            break;
        case Window::MatchTest:
            // The window deletes itself on closing: the test holds it through MatchTestCurrent.
            (void)MatchTestOpen({&expression, nullptr, nullptr, nullptr}, "sizes"); // shown
            return nullptr;
        }
        d->show();
        QApplication::processEvents();
        return d;
    }
    static QRect In(const QWidget* d, const QWidget* c) {
        return QRect(c->mapTo(d, QPoint(0, 0)), c->size());
    }
    static QWidget* Control(QWidget* d, int id) { return d->findChild<QWidget*>(QString("c%1").arg(id)); }
    static void Resize(QWidget* d, QSize to) {
        d->resize(to);
        QApplication::processEvents();
    }

    FilterWorkList work_web{FilterSet::Web};
    FilterWorkList work_headers{FilterSet::Header};
    QLineEdit expression{"x"};
};

TEST_F(WindowSizingTest, ControlsFollowTheEdgesTheyAreTiedTo) {
    struct Case {
        Window window;
        std::vector<int> ids;
        unsigned keeps;
    };
    const Case cases[] = {
        {Window::WebList, {1010, 1011, 1012, 1013, 1014}, kRight},
        {Window::WebList, {1009}, kWidth | kHeight},
        {Window::WebList, {1057, 1154}, kBottom | kWidth},
        {Window::WebList, {1044, 2, 3}, kBottom},
        {Window::HeaderList, {1010, 1011, 1012, 1013}, kRight},
        {Window::HeaderList, {1009}, kWidth | kHeight},
        {Window::HeaderList, {1057, 1154}, kBottom | kWidth},
        {Window::HeaderList, {1044, 2, 3}, kBottom},
        {Window::WebEditor, {1, 2, 1086, 1050, 1015, 1034}, kRight},
        {Window::WebEditor, {1011, 1012, 1014}, kWidth},
    };
    const int dw = 120, dh = 5 * kRowHeight; // whole rows, so that the list grows by all of it
    for (const Case& c : cases) {
        auto d = Open(c.window);
        std::vector<QRect> before;
        for (int id : c.ids) {
            ASSERT_NE(Control(d.get(), id), nullptr) << id;
            before.push_back(In(d.get(), Control(d.get(), id)));
        }
        Resize(d.get(), d->size() + QSize(dw, dh));
        for (size_t i = 0; i < c.ids.size(); ++i) {
            const QRect a = before[i], b = In(d.get(), Control(d.get(), c.ids[i]));
            const int grow_w = c.keeps & kWidth ? dw : 0, grow_h = c.keeps & kHeight ? dh : 0;
            EXPECT_EQ(b.left(), a.left() + (c.keeps & kRight ? dw : 0)) << c.ids[i];
            EXPECT_EQ(b.top(), a.top() + (c.keeps & kBottom ? dh : 0)) << c.ids[i];
            EXPECT_EQ(b.width(), a.width() + grow_w) << c.ids[i];
            EXPECT_EQ(b.height(), a.height() + grow_h) << c.ids[i];
        }
    }
}

TEST_F(WindowSizingTest, TheListsShowWholeRowsAtEveryHeight) {
    for (Window which : {Window::WebList, Window::HeaderList}) {
        auto d = Open(which);
        auto* list = d->findChild<QTreeWidget*>("c1009");
        ASSERT_GT(list->topLevelItemCount(), 0);
        EXPECT_EQ(list->visualItemRect(list->topLevelItem(0)).height(), kRowHeight);
        EXPECT_EQ(d->sizeIncrement().height(), kRowHeight);
        const int base = d->baseSize().height();
        for (int rest = 0; rest < kRowHeight; ++rest) {
            Resize(d.get(), {d->width(), base + 20 * kRowHeight + rest});
            EXPECT_EQ(list->viewport()->height() % kRowHeight, 0) << rest;
            // On the steps the window manager is told of, the list takes all the room.
            if (rest == 0) {
                EXPECT_EQ(list->viewport()->height(), 20 * kRowHeight);
            }
        }
    }
}

TEST_F(WindowSizingTest, NoWindowGetsSmallerThanItsFirstSize) {
    for (Window which : {Window::WebList, Window::HeaderList, Window::WebEditor, Window::HeaderEditor}) {
        auto d = Open(which);
        const QSize first = d->size();
        Resize(d.get(), {10, 10});
        EXPECT_EQ(d->size(), first) << int(which);
        if (which == Window::HeaderEditor) {
            Resize(d.get(), first + QSize(100, 100));
            EXPECT_EQ(d->size(), first); // not resizable at all
        }
    }
    (void)Open(Window::MatchTest);
    MatchTestWindow* test = MatchTestCurrent();
    Resize(test, {100, 400});
    EXPECT_EQ(test->width(), kMatchTestMinWidth);
    EXPECT_EQ(test->height(), 400);
}

// Drags the splitter's bar to the given height inside the splitter.
void DragBar(QSplitter* s, int to_y) {
    QWidget* handle = s->handle(1);
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    const QPoint target = s->mapToGlobal(QPoint(grip.x(), to_y));
    QMouseEvent press(QEvent::MouseButtonPress, grip, handle->mapToGlobal(grip), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, handle->mapFromGlobal(target), target, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, handle->mapFromGlobal(target), target, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    QApplication::sendEvent(handle, &move);
    QApplication::sendEvent(handle, &release);
    QApplication::processEvents();
}

TEST_F(WindowSizingTest, TheEditorsBarStopsShortOfBothFieldsAndGoesBackToTheMiddle) {
    auto d = Open(Window::WebEditor);
    auto* split = d->findChild<QSplitter*>();
    auto* match = d->findChild<QPlainTextEdit*>("c1017");
    auto* replace = d->findChild<QPlainTextEdit*>("c1018");
    auto* caption = Control(d.get(), 1047);
    ASSERT_TRUE(split && match && replace && caption);
    EXPECT_LE(std::abs(split->sizes()[0] - split->sizes()[1]), 1);

    DragBar(split, -200);
    EXPECT_EQ(In(d.get(), split->handle(1)).top(), In(d.get(), match).top() + kSplitterPaneMin);
    DragBar(split, split->height() + 200);
    EXPECT_EQ(replace->height(), kSplitterPaneMin);
    // The caption stays just above its field, below the bar.
    EXPECT_GT(In(d.get(), caption).top(), In(d.get(), split->handle(1)).bottom());
    EXPECT_LT(In(d.get(), caption).bottom(), In(d.get(), replace).top());

    Resize(d.get(), d->size() + QSize(0, 40));
    EXPECT_LE(std::abs(split->sizes()[0] - split->sizes()[1]), 1);
}

TEST_F(WindowSizingTest, ResizedWindowsOpenAtTheirSizeNextTimeCentredOnTheScreen) {
    struct Case {
        Window window;
        int slot;
    };
    const Case cases[] = {{Window::WebList, kSlotWebList},
                          {Window::HeaderList, kSlotHeaderList},
                          {Window::WebEditor, kSlotWebEditor}};
    for (const Case& c : cases) {
        QSize first, grown;
        {
            auto d = Open(c.window);
            first = d->size();
            grown = first + QSize(60, 4 * kRowHeight);
            d->move(5, 5);
            Resize(d.get(), grown);
            d->done(QDialog::Rejected);
        }
        // The rectangle as the configuration file keeps it.
        const std::string saved = Written([](std::FILE* f) { WriteWinSizesSection(f); });
        ClearWindowSlots();
        {
            TextStream body(saved.substr(saved.find('\n') + 1));
            ReadWinSizesSection(body.get());
        }
        {
            auto d = Open(c.window);
            EXPECT_EQ(d->size(), grown) << c.slot;
            EXPECT_LE((d->geometry().center() - d->screen()->availableGeometry().center()).manhattanLength(),
                      2)
                << c.slot;
            d->done(QDialog::Rejected);
        }
        // A slot smaller than the window may be is not taken below its first size.
        WindowSlots[size_t(c.slot)] = {0, 0, 50, 50};
        EXPECT_EQ(Open(c.window)->size(), first) << c.slot;
    }
}

TEST_F(WindowSizingTest, TheMatchTestWindowReopensWhereItWasWithItsPanesShares) {
    (void)Open(Window::MatchTest);
    MatchTestWindow* test = MatchTestCurrent();
    const QRect at(40, 50, 500, 420);
    test->setGeometry(at);
    QApplication::processEvents();
    auto* panes = test->findChild<QSplitter*>();
    panes->setSizes({90, panes->height() - 90 - panes->handleWidth()});
    const QList<int> shares = panes->sizes();
    MatchTestClose();
    ASSERT_TRUE(WaitUntil([] { return MatchTestCurrent() == nullptr; }));
    EXPECT_EQ(WindowSlots[kSlotMatchPanes].bottom - WindowSlots[kSlotMatchPanes].top, 90);

    (void)Open(Window::MatchTest);
    test = MatchTestCurrent();
    QApplication::processEvents();
    EXPECT_EQ(test->geometry(), at);
    EXPECT_EQ(test->findChild<QSplitter*>()->sizes(), shares);
}

TEST_F(WindowSizingTest, F1OpensTheHelpPageOfTheWindowOrOfTheListWithTheFocus) {
    struct Case {
        Window window;
        int focus; // control id, 0 for the window's first choice
        const char* topic;
    };
    const Case cases[] = {
        {Window::WebList, 1154, "Web Page Filters"},
        {Window::WebList, 1009, "Default Web Filters"},
        {Window::HeaderList, 1154, "HTTP Header Filters"},
        {Window::HeaderList, 1009, "Default Header Filters"},
        {Window::WebEditor, 1017, "Web Page Filter Editor"},
        {Window::HeaderEditor, 1023, "Header Filter Editor"},
        {Window::MatchTest, 1092, "Matching Test Window"},
    };
    for (const Case& c : cases) {
        auto d = Open(c.window);
        QWidget* w = d ? d.get() : MatchTestCurrent();
        QApplication::setActiveWindow(w);
        QWidget* focus = Control(w, c.focus);
        ASSERT_NE(focus, nullptr) << c.topic;
        focus->setFocus();
        ui.opened.clear();
        QTest::keyClick(focus, Qt::Key_F1);
        EXPECT_EQ(ui.opened, (std::vector<std::string>{home.slash() + "help/" + c.topic + ".html"}));
        MatchTestClose();
    }
}

} // namespace
} // namespace sievo::test
