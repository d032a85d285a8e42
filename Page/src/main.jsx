import { createRoot } from "react-dom/client";
import App from "./App.jsx";
import { connectBridge, notifyBrowserReadyOnce } from "./bridge.js";
import { startPreload } from "./preload.js";

connectBridge();
startPreload();
document.addEventListener("app-first-paint", notifyBrowserReadyOnce, { once: true });
createRoot(document.getElementById("app")).render(<App />);
