(function () { "use strict"; document.getElementById("app").textContent = "Ovrin"; })();
