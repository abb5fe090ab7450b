// The round face of the application screen's start button: its background picture, lighter under
// the pointer while its window is the active one, and the clicks on it. Only an enabled item (the widget's enabled
// state, off at creation) follows the pointer and takes clicks; a disabled one keeps its picture as it is.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>

class AppAccBtnItemView : public QWidget {
    Q_OBJECT
public:
    explicit AppAccBtnItemView(QWidget* parent = nullptr);

    std::function<void()> clickBlock;
    // The picture shown now.
    QString imageName() const { return m_imageName; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showImage(const QString& name);

    QString m_imageName;
    QPixmap m_image; // the picture at the item's size, made again when either changes
};
