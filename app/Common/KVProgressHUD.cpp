// See KVProgressHUD.h.
#include "KVProgressHUD.h"

#include "UiHelpers.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace {

QPointer<QLabel> g_hud;

void show(const QString& text, QWidget* view, bool error)
{
    KVProgressHUD::dismissView();
    QWidget* parent = view ? view : Ui::mainContentView();
    if (!parent) {
        return;
    }
    auto* label = new QLabel((error ? QStringLiteral("✕  ") : QStringLiteral("⟳  ")) + text, parent);
    label->setObjectName(QStringLiteral("KVProgressHUD"));
    label->setProperty("hudText", text);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(
        QStringLiteral("background: rgba(0,0,0,0.75); color: white; border-radius: 8px; padding: 12px;"));
    label->adjustSize();
    label->move((parent->width() - label->width()) / 2, (parent->height() - label->height()) / 2);
    label->show();
    label->raise();
    g_hud = label;
    if (error) {
        QTimer::singleShot(2000, label, [label]() { label->deleteLater(); });
    }
}

} // namespace

void KVProgressHUD::showLoading(const QString& text, QWidget* view)
{
    show(text, view, false);
}

void KVProgressHUD::showError(const QString& text, QWidget* view)
{
    show(text, view, true);
}

void KVProgressHUD::dismissView()
{
    if (g_hud) {
        g_hud->hide();
        g_hud->deleteLater();
        g_hud = nullptr;
    }
}

QString KVProgressHUD::currentText()
{
    return g_hud ? g_hud->property("hudText").toString() : QString();
}
