/*
 * Builds the class descriptions that tie key names to the accessors of the test model. Each is a
 * function-local static, made on the first call and shared afterwards, and it starts from its
 * parent's description.
 */
#include "support/TestObjects.h"

namespace vtest {

const platform::ClassInfo& Person::staticClassInfo() {
    // Keys here must match the strings the setters notify with. `fullName` has no setter and is
    // declared as depending on `first` and `last`; `score` is marked manual because setScore()
    // sends its own pair of notices.
    static const platform::ClassInfo info = platform::ClassInfoBuilder<Person>(QStringLiteral("Person"), Object::staticClassInfo())
                                                .property(QStringLiteral("name"), &Person::name, &Person::setName)
                                                .property(QStringLiteral("age"), &Person::age, &Person::setAge)
                                                .property(QStringLiteral("first"), &Person::first, &Person::setFirst)
                                                .property(QStringLiteral("last"), &Person::last, &Person::setLast)
                                                .readonly(QStringLiteral("fullName"), &Person::fullName)
                                                .affectedBy(QStringLiteral("fullName"), {QStringLiteral("first"), QStringLiteral("last")})
                                                .property(QStringLiteral("friend"), &Person::friendPerson, &Person::setFriendPerson)
                                                .property(QStringLiteral("score"), &Person::score, &Person::setScore)
                                                .manual(QStringLiteral("score"))
                                                .readonly(QStringLiteral("items"), &Person::items)
                                                .build();
    return info;
}

const platform::ClassInfo& FakeRecord::staticClassInfo() {
    // Adds no properties of its own; Person's description is its parent.
    static const platform::ClassInfo info(QStringLiteral("FakeRecord"), &Person::staticClassInfo());
    return info;
}

} // namespace vtest
