// The interface layer includes the core object's header after Qt's headers,
// whose keyword macros ("signals", "slots", "emit") must not reach into it.
// This file compiles only while that holds.
#include <QObject>
#include <QString>

#include "ffi/core.h"
#include "ffi/message_view.h"

#include <gtest/gtest.h>

namespace {

TEST(CoreHeaderAfterQt, CompilesAndNamesTheCore) {
    QObject owner;
    owner.setObjectName(QString::fromStdString(fm::ffi::Core::version().version));
    EXPECT_EQ(owner.objectName(), QStringLiteral("0.1.0"));
}

}  // namespace
