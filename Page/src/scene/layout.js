// Where the code-placed parts sit; the generators place the models to match.
export const LAYOUT = {
    manual: [2.3, -0.45],
};
