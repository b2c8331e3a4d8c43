#pragma once

// Makes what the computer plays recordable for the sound source, and undoes
// that again. Called from the engine's thread.
class AudioManager
{
public:
    virtual void init() = 0;
    // True when the played sound can be recorded.
    virtual bool isSupportAudioProjection() = 0;
    // True when the recorder now records the played sound.
    virtual bool switchAudioDevice() = 0;
    virtual void recoverAudioDevice() = 0;

protected:
    ~AudioManager() = default;
};
