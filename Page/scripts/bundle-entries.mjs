// The page bundle's entries, in archive order. Folder entries end in "/".
export const BUNDLE_SCRIPT = "assets/index-66493b60.js";
export const BUNDLE_STYLE = "assets/index-f332ec41.css";

export const BUNDLE_ENTRIES = [
    "index.html",
    "assets/",
    BUNDLE_SCRIPT,
    `${BUNDLE_SCRIPT}.gz`,
    BUNDLE_STYLE,
    "owl.glb",
    "frame.glb",
    "flowers.glb",
    "clouds.glb",
    "circle.glb",
    "quorleLogo.glb",
    "slidingBar.glb",
    "textures/",
    "textures/clouds.png",
    "textures/circular.jpg",
    "textures/circularAlpha.png",
    "textures/sliderColors.jpg",
    "textures/sliderColors2.jpg",
    "textures/manual.png",
    "rgbaNoiseMedium.png",
    "fuzzy-noise.jpg",
    "audio-processor.js",
    "random-noise-processor.js",
];
