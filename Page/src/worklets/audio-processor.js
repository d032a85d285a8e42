// Audio-worklet processor that passes its input through unchanged.
class PassThroughProcessor extends AudioWorkletProcessor {
    process(inputs, outputs) {
        const input = inputs[0];
        const output = outputs[0];
        for (let c = 0; c < output.length; ++c) if (input[c]) output[c].set(input[c]);
        return true;
    }
}
registerProcessor("audio-processor", PassThroughProcessor);
