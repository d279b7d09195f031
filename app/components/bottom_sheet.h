#pragma once
// The common modal sheet of the application's prompts, editors, pickers and small
// forms: showAppBottomSheet opens a BottomSheetWrapper over the window and completes
// with the value the sheet is closed with (null when it is dismissed by a click
// outside it).

#include <QWidget>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <vector>

class QScrollArea;
class QVBoxLayout;
struct AppTheme;

// A drag handle at the top, then the children in one column that takes only the
// height it needs; at most 85 % of the window high, taller content scrolls inside.
class BottomSheetWrapper : public QWidget {
    Q_OBJECT
public:
    explicit BottomSheetWrapper(std::vector<QWidget *> children = {}, bool avoidKeyboard = false,
                                QWidget *parent = nullptr);

    static constexpr double kMaxHeightFraction = 0.85;
    static constexpr int kBottomSpace = 16;
    static constexpr int kCornerRadius = 16;

    void addChild(QWidget *child);
    bool avoidKeyboard() const { return m_avoidKeyboard; }
    // Space below the content: 16 plus the keyboard's inset when avoiding the keyboard,
    // else 16 plus the bottom safe-area inset. A desktop window has neither inset.
    int bottomSpace(int keyboardInset = 0, int safeAreaInset = 0) const;
    QScrollArea *scrollArea() const { return m_scroll; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    int maxHeight() const;
    bool m_avoidKeyboard;
    QScrollArea *m_scroll;
    QWidget *m_body;
    QVBoxLayout *m_column;
};

// Opens `sheet` over the window of `context`; completes with the value given to
// platform::Sheet::finish, or null when the sheet is dismissed.
QCoro::Task<nlohmann::json> showAppBottomSheet(QWidget *context, BottomSheetWrapper *sheet);

// Closes the sheet that shows `widget` with `result` (nothing when none shows it).
void closeSheet(QWidget *widget, nlohmann::json result = nullptr);

// The drag handle of sheets: a faint bar 40 wide and 4 high with rounded ends.
class SheetHandle : public QWidget {
    Q_OBJECT
public:
    explicit SheetHandle(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Paints the sheet surface with rounded top corners.
void paintSheetSurface(QWidget *widget, int radius);
// The colour of the sheet surface in `theme`.
QColor sheetSurface(const AppTheme &theme);
