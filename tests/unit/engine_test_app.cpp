// A stand-in application library for the engine tests: its entry leaves a label in the view and
// announces itself on the engine's messenger.

#include "toolkit/channel/binary_messenger.h"
#include "toolkit/channel/engine.h"

#include <QLabel>
#include <QLayout>

#ifndef WITHOUT_ENTRY
extern "C" Q_DECL_EXPORT void quorvane_app_main(toolkit::Engine* engine)
{
    auto* label = new QLabel(QStringLiteral("drawn by the library"));
    label->setObjectName(QStringLiteral("libraryLabel"));
    engine->view()->layout()->addWidget(label);
    engine->messenger()->send(QStringLiteral("test/entry"), QByteArrayLiteral("entered"));
}
#else
extern "C" Q_DECL_EXPORT void some_other_function() {}
#endif
