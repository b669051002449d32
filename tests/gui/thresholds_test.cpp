/*
 * Checks how a binder turns a nominal battery voltage into the range and position of three
 * up-downs and the text of their edits. Positions are tenths of a volt, so 97 reads "9.7". The
 * fixture hands the binder a lookup that reads the `stored` map and logs the requested names in
 * `asked`; a test therefore fills `stored` first, applies a scale, and then compares the widgets.
 * Later tests press keys in the edits and answer the modal voltage dialog.
 */
#include "BatteryVoltForm.h"
#include "FormFixture.h"
#include "ThresholdsBinder.h"
#include "UpDown.h"

#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace zorvanta::testing {
namespace {

using app::UpDown;

// What one threshold shows: its up-down's range and position and its edit's text.
struct Shown {
    int minimum;
    int maximum;
    int position;
    std::string text;

    // Compares all four members, so a single EXPECT_EQ catches a text that no longer agrees with
    // its position.
    bool operator==(const Shown&) const = default;
    // gtest prints a failed comparison through this, for example 90..160 at 97 "9.7"; without it
    // the struct would appear as raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const Shown& shown) {
        return out << shown.minimum << ".." << shown.maximum << " at " << shown.position << " \""
                   << shown.text << '"';
    }
};

Shown shown(const UpDown& upDown, const QLineEdit& edit) {
    return {upDown.minimum(), upDown.maximum(), upDown.position(), edit.text().toStdString()};
}

class ThresholdsBinderTest : public MainFormTest {
protected:
    // The lambda reaches `stored` and `asked` through `this`, so those members are declared before
    // `binder`: they are built before it and destroyed after it.
    ThresholdsBinderTest()
        : binder(*form, [this](const QString& name) -> std::optional<int> {
              // Logged before the search, so names with no stored value show up in `asked` too.
              asked.append(name);
              const auto found = stored.constFind(name);
              // A missing name gives nullopt, not 0, which keeps "nothing stored" apart from a
              // stored number.
              return found == stored.constEnd() ? std::nullopt : std::optional<int>(*found);
          }) {
        binder.Attach();
    }

    // These three read the widgets afresh on each call, so a test can compare before and after a
    // change.
    Shown empty() const { return shown(*form->EmptyBatteryVoltageUD, *form->EmptyBatteryVoltageE); }
    Shown full() const { return shown(*form->FullBatteryVoltageUD, *form->FullBatteryVoltageE); }
    Shown minimum() const { return shown(*form->MinVoltageUD, *form->MinVoltageE); }

    QMap<QString, int> stored;
    QStringList asked;
    app::ThresholdsBinder binder;
};

TEST_F(ThresholdsBinderTest, AttachShowsTheDesignPositions) {
    EXPECT_EQ(empty(), (Shown{90, 160, 97, "9.7"}));
    EXPECT_EQ(full(), (Shown{90, 160, 120, "12.0"}));
    EXPECT_EQ(minimum(), (Shown{90, 160, 110, "11.0"}));
}

TEST_F(ThresholdsBinderTest, A24VoltBatteryGetsItsScale) {
    // The 24 V range is a row of its own, not the 12 V one doubled: 160 twice would be 320, but
    // the maximum is 300.
    binder.ApplyBatteryScale(24.0L);
    EXPECT_EQ(form->NominalBatteryVoltageE->text(), QStringLiteral("24"));
    EXPECT_EQ(empty(), (Shown{180, 300, 213, "21.3"}));
    EXPECT_EQ(full(), (Shown{180, 300, 271, "27.1"}));
    EXPECT_EQ(minimum(), (Shown{180, 300, 230, "23.0"}));
    // The whole list is compared, which fixes the order of the questions, one question per name,
    // and that Attach() in the fixture asked nothing.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Min Voltage"), QStringLiteral("Full Voltage"),
                                  QStringLiteral("Empty Voltage")}));
}

TEST_F(ThresholdsBinderTest, ALaterDetectionReplacesTheScaleAndUnsavedChanges) {
    binder.ApplyBatteryScale(96.0L);
    EXPECT_EQ(full(), (Shown{760, 1160, 1110, "111.0"}));
    // One key press makes a change that has not been stored, 1110 to 1109, for the next scale to
    // overwrite.
    QTest::keyClick(form->FullBatteryVoltageE, Qt::Key_Down);
    EXPECT_EQ(full(), (Shown{760, 1160, 1109, "110.9"}));

    binder.ApplyBatteryScale(12.0L);
    EXPECT_EQ(form->NominalBatteryVoltageE->text(), QStringLiteral("12"));
    EXPECT_EQ(empty(), (Shown{90, 160, 97, "9.7"}));
    // The 12 V row puts the full threshold at 137, while the design position before any scale is
    // 120.
    EXPECT_EQ(full(), (Shown{90, 160, 137, "13.7"}));
    EXPECT_EQ(minimum(), (Shown{90, 160, 110, "11.0"}));
}

TEST_F(ThresholdsBinderTest, NominalWithoutARowRewritesTheEditsFromThePositions) {
    // Neither 60 nor 13.6 changes the ranges or positions; only the nominal edit follows, rounded
    // to whole volts, so 13.6 shows as 14.
    for (const auto& [nominal, text] : {std::pair{60.0L, "60"}, std::pair{13.6L, "14"}}) {
        SCOPED_TRACE(text);
        // Spoils two texts while the positions stay put, so the right text can come back only from
        // the positions.
        form->FullBatteryVoltageE->setText(QStringLiteral("stale"));
        form->MinVoltageE->clear();
        binder.ApplyBatteryScale(nominal);
        EXPECT_EQ(form->NominalBatteryVoltageE->text(), QString::fromLatin1(text));
        EXPECT_EQ(empty(), (Shown{90, 160, 97, "9.7"}));
        EXPECT_EQ(full(), (Shown{90, 160, 120, "12.0"}));
        EXPECT_EQ(minimum(), (Shown{90, 160, 110, "11.0"}));
    }
}

TEST_F(ThresholdsBinderTest, StoredValuesWithinTheRangeReplaceTheDefaults) {
    // 300 and 180 are the exact ends of the 24 V range, which shows that both bounds count as
    // inside.
    stored = {{QStringLiteral("Min Voltage"), 245},
              {QStringLiteral("Full Voltage"), 300},
              {QStringLiteral("Empty Voltage"), 180}};
    binder.ApplyBatteryScale(24.0L);
    EXPECT_EQ(empty(), (Shown{180, 300, 180, "18.0"}));
    EXPECT_EQ(full(), (Shown{180, 300, 300, "30.0"}));
    EXPECT_EQ(minimum(), (Shown{180, 300, 245, "24.5"}));
}

TEST_F(ThresholdsBinderTest, StoredValuesOutsideTheRangeLeaveTheScaleDefaults) {
    // Stored while a 24 V battery was connected; now a 12 V one is.
    stored = {{QStringLiteral("Min Voltage"), 230},
              {QStringLiteral("Full Voltage"), 271},
              {QStringLiteral("Empty Voltage"), 89}};
    // 230 and 271 lie above 160, and 89 is one below 90. Such values are dropped, not clamped;
    // clamping would have given 160, 160 and 90.
    binder.ApplyBatteryScale(12.0L);
    EXPECT_EQ(empty(), (Shown{90, 160, 97, "9.7"}));
    EXPECT_EQ(full(), (Shown{90, 160, 137, "13.7"}));
    EXPECT_EQ(minimum(), (Shown{90, 160, 110, "11.0"}));
}

TEST_F(ThresholdsBinderTest, OnlyTheStoredValuesPresentAreApplied) {
    stored = {{QStringLiteral("Full Voltage"), 150}};
    binder.ApplyBatteryScale(12.0L);
    EXPECT_EQ(empty(), (Shown{90, 160, 97, "9.7"}));
    EXPECT_EQ(full(), (Shown{90, 160, 150, "15.0"}));
    EXPECT_EQ(minimum(), (Shown{90, 160, 110, "11.0"}));
}

TEST_F(ThresholdsBinderTest, KeysInTheEditsStepTheThresholdWithinItsRange) {
    binder.ApplyBatteryScale(12.0L);
    // One key and what the threshold must show right after it.
    struct Press {
        Qt::Key key;
        int position;
        const char* text;
    };
    // Presses build on each other: only the first starts from `start`, each later one from the
    // position its predecessor left. The expected range is fixed at 90..160, so the 12 V scale has
    // to be applied beforehand.
    const auto run = [&](UpDown* upDown, QLineEdit* edit, int start,
                         std::initializer_list<Press> presses) {
        upDown->setPosition(start);
        for (const Press& press : presses) {
            QTest::keyClick(edit, press.key);
            EXPECT_EQ(shown(*upDown, *edit), (Shown{90, 160, press.position, press.text}))
                << "key " << press.key << " from " << start;
        }
    };
    // Up adds 1 and stops at 160; at the maximum both keys change nothing.
    run(form->MinVoltageUD, form->MinVoltageE, 159,
        {{Qt::Key_Up, 160, "16.0"}, {Qt::Key_PageUp, 160, "16.0"}, {Qt::Key_Up, 160, "16.0"}});
    // A page step is 10. From 95 it would reach 85, below the minimum, so the position stays at 95
    // instead of moving to 90.
    run(form->MinVoltageUD, form->MinVoltageE, 95,
        {{Qt::Key_PageDown, 95, "9.5"}, {Qt::Key_Down, 94, "9.4"}});
    // Both page steps fit here, 137 to 147 and back. Letters, Backspace and Delete must leave the
    // text alone, so it cannot drift from the position.
    run(form->FullBatteryVoltageUD, form->FullBatteryVoltageE, 137,
        {{Qt::Key_PageUp, 147, "14.7"},
         {Qt::Key_PageDown, 137, "13.7"},
         {Qt::Key_A, 137, "13.7"},
         {Qt::Key_Backspace, 137, "13.7"},
         {Qt::Key_Delete, 137, "13.7"}});
    // This page step lands exactly on the minimum, 100 to 90, and is therefore taken.
    run(form->EmptyBatteryVoltageUD, form->EmptyBatteryVoltageE, 100,
        {{Qt::Key_PageDown, 90, "9.0"}, {Qt::Key_Down, 90, "9.0"}, {Qt::Key_Up, 91, "9.1"}});
    // Each edit moves only its own threshold.
    EXPECT_EQ(minimum().position, 94);
    EXPECT_EQ(full().position, 137);
}

TEST_F(ThresholdsBinderTest, ThePreparedAnswerOfTheBatteryVoltageDialogIsItsVoltage) {
    // A reference to the same dialog that the binder shows later, which is why its text and result
    // can be read after the question returns.
    app::TBatteryVoltForm& dialog = binder.BatteryVoltForm();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Battery voltage"));
    EXPECT_EQ(dialog.BatteryVoltL->text(), QStringLiteral("Battery voltage:"));
    EXPECT_EQ(dialog.BatteryVoltUL->text(), QStringLiteral("V"));
    EXPECT_TRUE(dialog.BatteryVoltE->isReadOnly());
    EXPECT_EQ(dialog.BatteryVoltE->text(), QStringLiteral("12"));
    EXPECT_EQ(dialog.BatteryVoltUD->minimum(), 12);
    EXPECT_EQ(dialog.BatteryVoltUD->maximum(), 96);
    EXPECT_EQ(dialog.BatteryVoltUD->increment(), 12);
    EXPECT_EQ(dialog.BatteryVoltUD->position(), 12);

    // The user steps up four times with the arrow key and presses the button.
    app::ModalDialogs::setNextDialogAnswer([](QDialog& shownDialog) {
        // Casting to a reference throws std::bad_cast if some other dialog is shown, so a wrong
        // dialog cannot pass unnoticed.
        auto& voltForm = dynamic_cast<app::TBatteryVoltForm&>(shownDialog);
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(voltForm.BatteryVoltE, Qt::Key_Up);
        }
        voltForm.BatteryVoltSB->click();
        // The button's click has already set the result, so the handler passes on what the dialog
        // itself decided.
        return voltForm.result();
    });
    // Four steps of 12 from 12 give 12 + 48 = 60. The handler has to be registered before this
    // call.
    EXPECT_EQ(binder.AskNominalBatteryVoltage(), 60);
    EXPECT_EQ(dialog.BatteryVoltE->text(), QStringLiteral("60"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // The next showing starts from the last choice.
    app::ModalDialogs::setNextDialogAnswer([](QDialog& shownDialog) {
        auto& voltForm = dynamic_cast<app::TBatteryVoltForm&>(shownDialog);
        voltForm.BatteryVoltUD->click(UpDown::Direction::Up);
        voltForm.BatteryVoltSB->click();
        return voltForm.result();
    });
    // One step on from the 60 left by the first showing; a reset dialog would have given 24.
    EXPECT_EQ(binder.AskNominalBatteryVoltage(), 72);
}

TEST(BatteryVoltFormTest, CannotBeCancelledOrClosed) {
    app::TBatteryVoltForm dialog;
    dialog.show();
    // Stops the test here if the window never appears, because the visibility checks below would
    // then mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // Escape normally rejects a QDialog and hides it; here it must have no effect.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    // close() returns false when the widget refuses the close event.
    EXPECT_FALSE(dialog.close());
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(dialog.BatteryVoltSB, Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
} // namespace zorvanta::testing
