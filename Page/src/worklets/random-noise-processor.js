// Audio-worklet processor that writes quiet white noise.
class RandomNoiseProcessor extends AudioWorkletProcessor {
    process(inputs, outputs) {
        for (const channel of outputs[0]) for (let i = 0; i < channel.length; ++i) channel[i] = (Math.random() * 2 - 1) * 0.05;
        return true;
    }
}
registerProcessor("random-noise-processor", RandomNoiseProcessor);
