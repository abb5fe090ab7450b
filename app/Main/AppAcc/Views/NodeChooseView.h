// A node-choice button showing the automatic choice: a background picture and a borderless,
// transparent button that both fill the view, with the automatic mode's icon, its name and the
// choice mark in a row over them. The button takes the clicks so that nothing under the view sees
// them; pressing it changes nothing.
#pragma once

#include <QWidget>

class CustomLabel;
class QLabel;
class QPushButton;

class NodeChooseView : public QWidget {
    Q_OBJECT
public:
    static constexpr int IconSide = 16;
    // Between the name and each icon.
    static constexpr int LabelGap = 11;

    explicit NodeChooseView(QWidget* parent = nullptr);

    QLabel* backImageView() const { return m_backImageView; }
    QPushButton* backBtn() const { return m_backBtn; }
    QLabel* nodeLeftIcon() const { return m_nodeLeftIcon; }
    CustomLabel* nodeNameLabel() const { return m_nodeNameLabel; }
    QLabel* nodeRightIcon() const { return m_nodeRightIcon; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupUI();

    QLabel* m_backImageView = nullptr;
    QPushButton* m_backBtn = nullptr;
    QLabel* m_nodeLeftIcon = nullptr;
    CustomLabel* m_nodeNameLabel = nullptr;
    QLabel* m_nodeRightIcon = nullptr;
};
