// The one window of a kind for the app's run (the real-name, log-upload and customer-service
// windows): made on first use, kept until the context it was made for goes or is replaced. A
// window left behind by its context would act on managers that are gone (its page may still
// deliver a message after the context's end).
#pragma once

#include "AppContext.h"

#include <QPointer>

template <typename Window> Window& sharedWindow(AppContext& context)
{
    static QPointer<Window> instance;
    static quint64 owner = 0;
    if (!instance || owner != context.instanceId) {
        delete instance.data();
        instance = new Window(context);
        owner = context.instanceId;
        QObject::connect(&context.lifetime, &QObject::destroyed, instance.data(),
                         [window = instance.data()]() { delete window; });
    }
    return *instance;
}
