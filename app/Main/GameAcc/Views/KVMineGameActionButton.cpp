// See KVMineGameActionButton.h.
#include "KVMineGameActionButton.h"

#include "Common/AppImages.h"

#include <QEnterEvent>
#include <QLabel>

// Shows one picture on a transparent button, chosen from its kind, statusOn and btnHover. Pointer
// and resize events lead to updateImage, which gets the name from the static imageName and loads
// that picture at the button's size into a label made on first use. Setting statusOn or btnHover
// from outside redraws nothing until updateImage is called.
KVMineGameActionButton::KVMineGameActionButton(ActionType type, QWidget* parent) : QPushButton(parent), m_type(type)
{
    setFlat(true);
    setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;padding:0;}"));
    setCursor(Qt::PointingHandCursor);
}

// While on, only the like kind has pictures. While off, the name is a prefix for the kind plus the
// hover state: zone under the pointer gives "kv_func_item_zone_hover".
QString KVMineGameActionButton::imageName(ActionType type, bool statusOn, bool hover)
{
    if (statusOn) {
        if (type != ActionType::like) {
            return {};
        }
        return hover ? QStringLiteral("kv_func_item_like_selected_hover")
                     : QStringLiteral("kv_func_item_like_selected");
    }
    QString prefix;
    switch (type) {
    case ActionType::like:
        prefix = QStringLiteral("kv_func_item_like_");
        break;
    case ActionType::zone:
        prefix = QStringLiteral("kv_func_item_zone_");
        break;
    case ActionType::delete_:
        prefix = QStringLiteral("kv_func_item_delete_");
        break;
    }
    return prefix + (hover ? QStringLiteral("hover") : QStringLiteral("normal"));
}

void KVMineGameActionButton::updateImage()
{
    QLabel* image = centerImage();
    const QString name = imageName(m_type, statusOn, btnHover);
    // The label's object name doubles as the record of what is shown, which imageName() reads
    // back, so it is set even when empty.
    image->setObjectName(name);
    if (name.isEmpty()) {
        image->clear();
    } else {
        image->setPixmap(Ui::pixmap(name, size()));
    }
}

QString KVMineGameActionButton::imageName() const
{
    // Asking for the name does not create the label.
    return m_centerImage ? m_centerImage->objectName() : QString();
}

QLabel* KVMineGameActionButton::centerImage()
{
    if (!m_centerImage) {
        m_centerImage = new QLabel(this);
        m_centerImage->setGeometry(rect());
        m_centerImage->setAlignment(Qt::AlignCenter);
        // The button beneath takes the clicks.
        m_centerImage->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    return m_centerImage;
}

void KVMineGameActionButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    // In an inactive window btnHover is left as it was, whereas leaving clears it regardless of
    // the window.
    if (!window()->isActiveWindow()) {
        return;
    }
    btnHover = true;
    updateImage();
}

void KVMineGameActionButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    btnHover = false;
    updateImage();
}

void KVMineGameActionButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    if (m_centerImage) {
        m_centerImage->setGeometry(rect());
        // The picture was loaded for the old size, so it is loaded again.
        updateImage();
    }
}
