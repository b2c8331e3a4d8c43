#include "app/DeviceListModel.h"

#include "engine/Device.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(DeviceListModelTest, RowsLookupsAndDuplicates)
{
    Device hall("Hall", "10.0.0.1");
    Device hallAgain("Hall", "10.0.0.1");
    Device lab("Lab", "10.0.0.1", Device::PL_HW_PROJECTOR);
    DeviceListModel model;
    QSignalSpy count(&model, &DeviceListModel::countChanged);
    model.appendDevice(&hall);
    model.appendDevice(&hall);
    model.appendDevice(&hallAgain);
    model.appendDevice(&lab);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(count.count(), 2);
    EXPECT_EQ(model.getDeviceIndexByIP("10.0.0.1"), 0);
    EXPECT_EQ(model.getDeviceIndexByName("Lab"), 1);
    EXPECT_EQ(model.getDeviceIndexByName("lab"), -1);
    EXPECT_EQ(model.data(model.index(1), DeviceListModel::TypeRole).toInt(), int(Device::PL_HW_PROJECTOR));
    EXPECT_TRUE(model.contains(QVariantMap{{"name", "Hall"}, {"ip", "10.0.0.1"}}));
    EXPECT_FALSE(model.contains(QVariantMap{{"name", "Hall"}, {"ip", "10.0.0.2"}}));
    EXPECT_FALSE(model.contains(QVariantMap{{"ip", "10.0.0.1"}}));

    const QVariantMap outside = model.get(5);
    EXPECT_EQ(outside.keys(), (QStringList{"ip", "name", "type"}));
    for (const QVariant& value : outside)
        EXPECT_FALSE(value.isValid());
    EXPECT_EQ(model.getDevice(5), nullptr);

    count.clear();
    model.removeDevice(-1);
    EXPECT_EQ(model.rowCount(), 2);
    model.removeDevice(0);
    EXPECT_EQ(model.getDeviceIndexByName("Lab"), 0);
    model.clear();
    model.clear();
    EXPECT_EQ(count.count(), 4);
}
