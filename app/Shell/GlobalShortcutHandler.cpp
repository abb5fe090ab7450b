// See GlobalShortcutHandler.h.
#include "GlobalShortcutHandler.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWebEnginePage>
#include <QWebEngineView>

GlobalShortcutHandler::GlobalShortcutHandler(QObject* parent) : QObject(parent)
{
    qApp->installEventFilter(this);
}

bool GlobalShortcutHandler::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl+V with the plain "v" (Shift makes it another key); other modifiers do not matter.
    if (key->key() != Qt::Key_V || !(key->modifiers() & Qt::ControlModifier) ||
        (key->modifiers() & Qt::ShiftModifier)) {
        return false;
    }
    QWidget* focus = QApplication::focusWidget();
    if (!focus) {
        return false;
    }
    for (QWidget* widget = focus; widget; widget = widget->parentWidget()) {
        if (auto* web = qobject_cast<QWebEngineView*>(widget)) {
            web->page()->triggerAction(QWebEnginePage::Paste);
            return true;
        }
    }
    // The focused field's own paste (line edits, text edits); a widget without one gets the key.
    return QMetaObject::invokeMethod(focus, "paste");
}
