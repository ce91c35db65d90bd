import { useTranslation } from "react-i18next";
import fox from "../assets/fox.png";

// The mascot above the product name. The font size is a sixth of the block's width, or 24 px.
export function LogoBlock({ width }: { width?: number }) {
  const { t } = useTranslation();
  const fontSize = width === undefined ? 24 : Math.round(width / 6);
  return (
    <div
      className="flex flex-col items-center font-semibold tracking-tight"
      style={{ fontSize, width }}
    >
      <img
        src={fox}
        alt=""
        draggable={false}
        className="aspect-square rounded-[22%]"
        style={{ width: `${2.6}em` }}
      />
      <span>{t("appName")}</span>
    </div>
  );
}
