#include "ModelWatch.h"

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QListWidget>
#include <QTableWidget>
#include <QTreeWidget>

namespace {

void Watch(QAbstractItemModel* model) {
    if (!model || model->property("vintrellWatched").toBool()) return;
    // The item widgets' own models (QListWidget...) reset themselves while their view is
    // being destroyed, when no tester may look at them any more; they are Qt's to test.
    if (qobject_cast<QListWidget*>(model->parent()) ||
        qobject_cast<QTableWidget*>(model->parent()) || qobject_cast<QTreeWidget*>(model->parent()))
        return;
    model->setProperty("vintrellWatched", true);
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 model);
}

}  // namespace

void WatchModels(QObject* root) {
    Watch(qobject_cast<QAbstractItemModel*>(root));
    for (QAbstractItemModel* model : root->findChildren<QAbstractItemModel*>()) Watch(model);
    // Views may show models that live elsewhere.
    if (auto* view = qobject_cast<QAbstractItemView*>(root)) Watch(view->model());
    for (QAbstractItemView* view : root->findChildren<QAbstractItemView*>()) Watch(view->model());
}
