#include "ComPortForm.h"
#include "LedBar.h"
#include "UpDown.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace zorvanta::testing {
namespace {

using app::LedBar;
using app::UpDown;

// Which colours a rendered gauge shows.
struct Lit {
    bool low = false;
    bool high = false;
};

// Paints the gauge into an image and scans its middle row for the two colours. Colours must match
// exactly, so background or blended pixels count as neither.
Lit render(LedBar& bar) {
    // A fixed size keeps the picture independent of any layout or default size.
    bar.resize(100, 12);
    const QImage image = bar.grab().toImage();
    Lit lit;
    for (int x = 0; x < image.width(); ++x) {
        const QColor color = image.pixelColor(x, image.height() / 2);
        // The flags accumulate over the row: one matching pixel anywhere is enough.
        lit.low = lit.low || color == bar.lowColor();
        lit.high = lit.high || color == bar.highColor();
    }
    return lit;
}

TEST(LedBarTest, StartsFullWithItsColours) {
    LedBar bar;
    EXPECT_EQ(bar.maximum(), 100);
    EXPECT_EQ(bar.position(), 100);
    EXPECT_EQ(bar.colorBreak(), 75);
    EXPECT_EQ(bar.segmentSize(), 3);
    EXPECT_EQ(bar.lowColor(), QColor(Qt::red));
    EXPECT_EQ(bar.highColor(), QColor(0, 255, 0));
    EXPECT_EQ(bar.backgroundColor(), QColor(Qt::black));
    const Lit full = render(bar);
    EXPECT_TRUE(full.low);
    EXPECT_TRUE(full.high);
    // Disabled, as the readings of a UPS that does not answer, it shows no colour.
    bar.setEnabled(false);
    const Lit greyed = render(bar);
    EXPECT_FALSE(greyed.low);
    EXPECT_FALSE(greyed.high);
}

TEST(LedBarTest, KeepsItsPositionForValuesAboveTheMaximum) {
    LedBar bar;
    // A value to set, then the position and colours expected afterwards.
    struct Step {
        int value;
        int position;
        bool low;
        bool high;
    };
    // The steps share one bar, so a refused value shows the position before it: 101 keeps 50, and
    // 1000 keeps -5. Negative values are accepted but light nothing. 50 stays under the break at
    // 75 and shows only the low colour, while 80 passes it and shows both.
    const std::vector<Step> steps{
        {50, 50, true, false},  {101, 50, true, false},   {100, 100, true, true},
        {-5, -5, false, false}, {1000, -5, false, false}, {0, 0, false, false},
        {80, 80, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value);
        bar.setPosition(step.value);
        EXPECT_EQ(bar.position(), step.position);
        const Lit lit = render(bar);
        EXPECT_EQ(lit.low, step.low);
        EXPECT_EQ(lit.high, step.high);
    }
}

class UpDownTest : public ::testing::Test {
protected:
    UpDownTest() {
        // The range comes first so that 120 lies inside it when the position is set.
        upDown.setRange(90, 160);
        upDown.setPosition(120);
        // The spies are connected before this body runs and have already recorded the 120;
        // clearing lets tests count from zero.
        changing.clear();
    }
    // Declared ahead of the spies, whose initialisers connect to it.
    UpDown upDown;
    QSignalSpy changing{&upDown, &UpDown::changing};
    QSignalSpy clicked{&upDown, &UpDown::clicked};
};

TEST_F(UpDownTest, PositionSetByTheProgramIsAnnouncedButNotClicked) {
    upDown.setPosition(137);
    upDown.setPosition(230); // outside the range: announced, ignored
    upDown.setPosition(90);
    EXPECT_EQ(upDown.position(), 90);
    // The refused 230 counts too, so a listener cannot take an announced value for the new
    // position.
    ASSERT_EQ(changing.size(), 3);
    EXPECT_EQ(changing[0][0].toInt(), 137);
    EXPECT_EQ(changing[1][0].toInt(), 230);
    EXPECT_EQ(changing[2][0].toInt(), 90);
    EXPECT_EQ(clicked.size(), 0);
}

TEST_F(UpDownTest, ArrowsStepByTheIncrementAndStopAtTheEnds) {
    upDown.setRange(10, 10800);
    upDown.setIncrement(10);
    upDown.setPosition(10790);
    changing.clear();
    // 10790 + 10 reaches the maximum exactly. The second click emits neither signal, hence the
    // single entries below.
    upDown.click(UpDown::Direction::Up);
    upDown.click(UpDown::Direction::Up); // at the maximum: nothing
    EXPECT_EQ(upDown.position(), 10800);
    ASSERT_EQ(changing.size(), 1);
    EXPECT_EQ(changing[0][0].toInt(), 10800);
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][0].value<UpDown::Direction>(), UpDown::Direction::Up);

    upDown.setPosition(15);
    // 15 - 10 would be 5, so the step is cut short at 10 rather than refused.
    upDown.click(UpDown::Direction::Down); // not below the minimum
    EXPECT_EQ(upDown.position(), 10);
}

TEST_F(UpDownTest, AssociateShowsThePositionAndArrowsStartFromTypedNumbers) {
    QLineEdit edit;
    upDown.setRange(1, 60);
    upDown.setPosition(3);
    // Associating writes the current position into the edit at once, before any change.
    upDown.setAssociate(&edit);
    EXPECT_EQ(edit.text(), QStringLiteral("3"));

    edit.setText(QStringLiteral("10"));
    // Counts from the typed 10, not from the old position 3, and so gives 11.
    upDown.click(UpDown::Direction::Up);
    EXPECT_EQ(upDown.position(), 11);
    EXPECT_EQ(edit.text(), QStringLiteral("11"));

    edit.setText(QStringLiteral("abc")); // not a number: the arrows go on from the position
    upDown.click(UpDown::Direction::Down);
    EXPECT_EQ(upDown.position(), 10);
    EXPECT_EQ(edit.text(), QStringLiteral("10"));

    // The arrow key in the associated edit steps the up-down just as a click on its arrow does.
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_EQ(upDown.position(), 11);

    // A new range pulls the position in, without announcing it.
    changing.clear();
    upDown.setRange(20, 30);
    // 11 lies below the new minimum, so it becomes 20 and the edit is rewritten to match.
    EXPECT_EQ(upDown.position(), 20);
    EXPECT_EQ(edit.text(), QStringLiteral("20"));
    EXPECT_EQ(changing.size(), 0);
}

TEST(ComPortFormTest, StartsWithItsDefaultsAndClosesWithTheButtonsResult) {
    app::TCOMPortForm dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("COM Port"));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowSystemMenuHint));
    EXPECT_EQ(dialog.COMPortL->text(), QStringLiteral("COM Port:"));
    EXPECT_FALSE(dialog.COMPortCB->isEditable());
    EXPECT_EQ(dialog.DTRCB->text(), QStringLiteral("DTR"));
    EXPECT_TRUE(dialog.DTRCB->isChecked());
    EXPECT_EQ(dialog.RTSCB->text(), QStringLiteral("RTS"));
    EXPECT_FALSE(dialog.RTSCB->isChecked());
    EXPECT_EQ(dialog.COMPortSB->toolTip(), QStringLiteral("O.K."));
    EXPECT_EQ(dialog.CancelSB->toolTip(), QStringLiteral("Cancel"));
    // findChild searches by object name, so this holds the widgets' object names to the names of
    // the members.
    for (const char* name : {"COMPortL", "COMPortCB", "DTRCB", "RTSCB", "COMPortSB", "CancelSB"}) {
        EXPECT_NE(dialog.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    }

    for (const auto& [button, result] :
         {std::pair{dialog.COMPortSB, QDialog::Accepted}, {dialog.CancelSB, QDialog::Rejected}}) {
        // exec() blocks until the dialog closes, so the click is queued first and runs once the
        // dialog's event loop starts. The same dialog is then shown again for the other button.
        QTimer::singleShot(0, button, &QToolButton::click);
        EXPECT_EQ(dialog.exec(), result);
        EXPECT_FALSE(dialog.isVisible());
    }
}

} // namespace
} // namespace zorvanta::testing
