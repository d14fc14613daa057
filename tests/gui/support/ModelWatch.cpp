#include "ModelWatch.h"

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QAbstractItemView>

namespace {

void Watch(QAbstractItemModel* model) {
    if (!model || model->property("vintrellWatched").toBool()) return;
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
