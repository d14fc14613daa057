#include "ModalDriver.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

// Generous: on a loaded machine a dialog and the clients an act runs take their time; these
// only keep a broken test from hanging.
constexpr int kAppearWithinMs = 60000;
constexpr int kAbandonAfterMs = 120000;

void Poll(const std::shared_ptr<std::function<void(QWidget*)>>& act,
          const std::shared_ptr<QElapsedTimer>& clock) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
        if (clock->elapsed() > kAppearWithinMs) {
            QTest::qFail("no modal dialog appeared", __FILE__, __LINE__);
            return;
        }
        QTimer::singleShot(5, [act, clock] { Poll(act, clock); });
        return;
    }
    QPointer<QDialog> dialog = qobject_cast<QDialog*>(modal);
    QTimer::singleShot(kAbandonAfterMs, [dialog] {
        if (dialog && dialog->isVisible()) dialog->done(kAbandoned);
    });
    (*act)(modal);
}

}  // namespace

void WhenModalShown(std::function<void(QWidget*)> act) {
    auto shared = std::make_shared<std::function<void(QWidget*)>>(std::move(act));
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QTimer::singleShot(0, [shared, clock] { Poll(shared, clock); });
}
