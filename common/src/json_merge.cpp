/*
 * Merges source JSON into target recursively. The three functions call each other through
 * mergeJsonValue, which chooses the path by the target's kind.
 */
#include "json_merge.h"

QJsonValue mergeJsonObject(QJsonObject &target, const QJsonObject &source)
{
    for (auto it = source.begin(); it != source.end(); ++it) {
        // Keys found only in source are added as they are; shared keys recurse, so a nested object
        // keeps the target keys that source lacks.
        const auto existing = target.constFind(it.key());
        if (existing == target.constEnd())
            target.insert(it.key(), it.value());
        else
            target.insert(it.key(), mergeJsonValue(existing.value(), it.value()));
    }
    return target;
}

QJsonValue mergeJsonArray(QJsonArray &target, const QJsonArray &source)
{
    for (int i = 0; i < source.size(); ++i) {
        // For target [1,2,3] and source [9], only index 0 is replaced, giving [9,2,3].
        if (i < target.size())
            target.replace(i, mergeJsonValue(target.at(i), source.at(i)));
        else
            target.append(source.at(i));
    }
    return target;
}

QJsonValue mergeJsonValue(const QJsonValue &target, const QJsonValue &source)
{
    if (target.isObject()) {
        QJsonObject object = target.toObject();
        return mergeJsonObject(object, source.toObject());
    }
    if (target.isArray()) {
        QJsonArray array = target.toArray();
        return mergeJsonArray(array, source.toArray());
    }
    return source;
}
