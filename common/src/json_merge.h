#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

// Deep merge of source into target: objects by key, arrays by position (the
// target never shrinks), anything else is replaced by the source. A source
// of another kind than an object or array target leaves the target as is.
QJsonValue mergeJsonObject(QJsonObject &target, const QJsonObject &source);
QJsonValue mergeJsonArray(QJsonArray &target, const QJsonArray &source);
QJsonValue mergeJsonValue(const QJsonValue &target, const QJsonValue &source);
