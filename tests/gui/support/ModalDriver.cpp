#include "ModalDriver.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

void Poll(const std::shared_ptr<std::function<void(QWidget*)>>& act,
          const std::shared_ptr<QElapsedTimer>& clock) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
        if (clock->elapsed() > 5000) {
            QTest::qFail("no modal dialog appeared", __FILE__, __LINE__);
            return;
        }
        QTimer::singleShot(5, [act, clock] { Poll(act, clock); });
        return;
    }
    QPointer<QDialog> dialog = qobject_cast<QDialog*>(modal);
    QTimer::singleShot(10000, [dialog] {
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
