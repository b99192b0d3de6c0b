#pragma once

#include "platform/objectstore/ManagedObjectModel.h"

// The model the crash writer and its test share: items tagged with the generation that saved them.
inline platform::ManagedObjectModelPtr crashModel() {
    using namespace platform;
    auto model = ManagedObjectModel::create(QStringLiteral("crash 1"));
    auto& item = model->addEntity(QStringLiteral("Item"));
    item.addAttribute(QStringLiteral("generation"), AttributeType::Integer64).setOptional(false);
    item.addAttribute(QStringLiteral("payload"), AttributeType::String);
    return model;
}
