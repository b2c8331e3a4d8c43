#include "dlna/playback/LocalMediaServer.h"

struct LocalMediaServer::State
{
};

LocalMediaServer& LocalMediaServer::Instance()
{
    static LocalMediaServer* server = new LocalMediaServer();
    return *server;
}

LocalMediaServer::LocalMediaServer() = default;
LocalMediaServer::~LocalMediaServer() = default;

int LocalMediaServer::Init(const std::string&, unsigned short)
{
    return -6528501;
}

bool LocalMediaServer::Register(const std::string&, const std::string&, std::string&)
{
    return false;
}

bool LocalMediaServer::DeregisterByURL(const std::string&)
{
    return false;
}

bool LocalMediaServer::Shutdown()
{
    return true;
}

bool LocalMediaServer::IsRunning() const
{
    return false;
}

unsigned short LocalMediaServer::Port() const
{
    return 0;
}
