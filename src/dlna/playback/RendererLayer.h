#pragma once

#include <functional>
#include <memory>
#include <string>

// What the renderer controller needs of the renderer control layer: the
// renderers it reports, a copy of a renderer's first connection, and the
// playback actions on it. The controller works on copies and keys only, so
// nothing it holds points into records the layer frees. Replies run on the
// layer's thread; a request that cannot be sent is answered at once, on the
// caller's thread, with -1000.
class RendererLayer
{
public:
    // A renderer as reported: copied texts and figures only.
    struct Renderer
    {
        std::string key; // stable for the renderer's life in the layer
        std::string address; // host of its ConnectionManager control URL
        std::string friendlyName;
        bool supportsVolume = false;
        bool supportsMute = false;
        bool hasMinVolume = false;
        bool hasMaxVolume = false;
        int minVolume = 0;
        int maxVolume = 100;
    };

    // The first connection of a renderer, copied.
    struct Connection
    {
        int transportState = -1; // index of the AV transport state; -1 unknown
        std::string transportStatus; // "OK", "ERROR_OCCURRED" or "__INVALID__"
        int volume = 0; // first channel, percent of the renderer's range
        int mute = 0; // first channel
        bool hasAVTransportURI = false;
        std::string avTransportURI;
    };

    using Reply = std::function<void(int code)>;
    using PositionReply = std::function<void(int code, int relativeSeconds)>;
    using RendererEvent = std::function<void(const Renderer&)>;

    virtual ~RendererLayer() = default;

    // Starts discovery; `added` and `removed` run on the layer's thread.
    virtual void Start(RendererEvent added, RendererEvent removed) = 0;
    // Stops the layer's thread; no callback runs after it returns.
    virtual void Shutdown() = 0;
    // The host's addresses changed: forget the renderers and search again.
    virtual void AddressChanged() = 0;
    // False when the layer no longer has the renderer.
    virtual bool GetConnection(const std::string& key, Connection& out) = 0;

    virtual void SetUri(const std::string& key, const std::string& uri, const std::string& metadata, Reply reply) = 0;
    virtual void Play(const std::string& key, Reply reply) = 0;
    virtual void Pause(const std::string& key, Reply reply) = 0;
    virtual void Stop(const std::string& key, Reply reply) = 0;
    // Sends nothing, and never replies, when the renderer allows no seek unit.
    virtual void Seek(const std::string& key, int seconds, Reply reply) = 0;
    virtual void SetVolume(const std::string& key, const std::string& channel, int percent, Reply reply) = 0;
    virtual void SetMute(const std::string& key, const std::string& channel, bool mute, Reply reply) = 0;
    virtual void GetPosition(const std::string& key, PositionReply reply) = 0;
    // Reads the connection's state again; the code is the last failed step.
    virtual void ReAcquireConnectionState(const std::string& key, Reply reply) = 0;
};

// Code of a request the layer could not send.
constexpr int RENDERER_LAYER_NOT_SENT = -1000;

// The layer the process's controllers use; made on the first discovery.
using RendererLayerFactory = std::function<std::unique_ptr<RendererLayer>()>;
void SetRendererLayerFactory(RendererLayerFactory factory);
