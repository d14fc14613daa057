#pragma once
// Puts a QAbstractItemModelTester (failures reported through QtTest) on every model below
// root, and on root itself when it is one; a model is watched once.

class QObject;

void WatchModels(QObject* root);
