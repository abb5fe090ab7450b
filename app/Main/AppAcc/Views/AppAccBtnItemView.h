// The round face of the application screen's start button: its background picture, lighter under
// the pointer, and the clicks on it. Only an enabled item (the widget's enabled state, off at
// creation) follows the pointer and takes clicks.
#pragma once

#include <QWidget>
#include <functional>

class QLabel;

class AppAccBtnItemView : public QWidget {
    Q_OBJECT
public:
    explicit AppAccBtnItemView(QWidget* parent = nullptr);

    std::function<void()> clickBlock;
    // The picture shown now.
    QString imageName() const { return m_imageName; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showImage(const QString& name);

    QLabel* m_iconImageView;
    QString m_imageName;
};
