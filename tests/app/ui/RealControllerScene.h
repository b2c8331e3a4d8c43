#pragma once

#include "UiScene.h"

#include "app/Controller.h"
#include "common/TempDir.h"
#include "engine/DesktopClientContainer.h"

#include <QQmlContext>

#include <memory>

// The window over the real Controller and the program's engine, with the
// controller's files in a folder of the test's own. Call scene->load() to
// show it. The window goes before the controller it binds to.
struct RealControllerScene
{
    TempDir dir;
    QString base = QString::fromStdString(dir.path());
    std::unique_ptr<UiScene> scene = std::make_unique<UiScene>();
    DesktopClientContainer* engine = new DesktopClientContainer(scene->context());
    Controller controller{
        scene->context(), false, std::unique_ptr<ClientEngine>(engine),
        Controller::Paths{base + "/s.ini", base + "/code", base + "/data", base + "/config", base + "/generic"}};

    ~RealControllerScene() { scene.reset(); }
};
