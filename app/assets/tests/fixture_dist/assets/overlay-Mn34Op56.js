import { theme } from "./theme-Ef56Gh78.js";
document.getElementById("root").dataset.phase = theme("listening");
