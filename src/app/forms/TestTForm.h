#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QToolButton;

namespace zorvanta::app {

class UpDown;

// The "Test for specified time period" dialog: asks for the minutes of a timed battery test.
// It lives for the whole run and keeps the last value entered.
class TTestTForm : public QDialog {
    Q_OBJECT

public:
    explicit TTestTForm(QWidget* parent = nullptr);

    QLabel* TestNL;
    QLineEdit* TestTE;
    UpDown* TestTUD;
    QLabel* TestUL;
    QToolButton* TestTSB;
    QToolButton* CancelSB;

    void TestTSBClick();
    void CancelSBClick();

    // The minutes as the edit holds them (typed or stepped); 0 when it holds no whole number.
    int Minutes() const;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace zorvanta::app
