/*
 * Checks that a default-constructed processor reports its name as "QuilTape".
 */
#include "QuilTape.h"

#include <gtest/gtest.h>

TEST (Processor, ReportsItsName)
{
    QuilTapeProcessor processor;
    EXPECT_EQ (processor.getName(), "QuilTape");
}
