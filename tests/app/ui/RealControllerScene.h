#pragma once

#include "UiScene.h"

#include "app/Controller.h"
#include "common/TempDir.h"
#include "engine/DesktopClient.h"

#include <memory>

// The window over the real Controller and a desktop client, with the
// controller's files in a folder of the test's own. Call scene->load() to
// show it. The window goes before the controller it binds to.
struct RealControllerScene
{
    TempDir dir;
    QString base = QString::fromStdString(dir.path());
    std::unique_ptr<UiScene> scene = std::make_unique<UiScene>();
    Controller controller{
        scene->context(), false, std::make_unique<DesktopClient>(scene->context()),
        Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"}};

    ~RealControllerScene() { scene.reset(); }
};
