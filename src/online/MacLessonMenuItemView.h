#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <QFrame>
#include <QLabel>

// What the partner and lesson rows of the Lessons menu share: the image, the submenu triangle, the separator
// line above and the hover highlight the row paints itself (a menu does not highlight a row made of widgets).
class MacLessonMenuItemView : public QWidget {
public:
    explicit MacLessonMenuItemView(QWidget* parent = nullptr);

    bool shouldDrawHighlight() const { return m_highlight; }
    void setShouldDrawHighlight(bool highlight);
    QLabel* imageView() const { return m_imageView; }
    QLabel* subMenuImageView() const { return m_subMenuImageView; }
    QFrame* topHorizontalLine() const { return m_topLine; }

protected:
    // A text row under the others, named for tests and screen readers.
    QLabel* addTextField(const QString& objectName, const QString& accessibleName, bool emphasized);
    void setImage(const QImage& image);
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_highlight = false;
    QPointer<QLabel> m_imageView;
    QPointer<QLabel> m_subMenuImageView;
    QPointer<QFrame> m_topLine;
    QWidget* m_texts = nullptr;
};
