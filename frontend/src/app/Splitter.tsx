import { useEffect, useRef } from "react";

/** A vertical divider; reports horizontal mouse movement while the button is held. */
export function Splitter({ onDrag }: { onDrag: (dx: number) => void }) {
  const onDragRef = useRef(onDrag);
  onDragRef.current = onDrag;
  const stopRef = useRef<(() => void) | null>(null);

  useEffect(() => () => stopRef.current?.(), []);

  const onMouseDown = (e: React.MouseEvent) => {
    e.preventDefault();
    stopRef.current?.();
    let lastX = e.clientX;
    const move = (ev: MouseEvent) => {
      const dx = ev.clientX - lastX;
      lastX = ev.clientX;
      onDragRef.current(dx);
    };
    const stop = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", stop);
      stopRef.current = null;
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", stop);
    stopRef.current = stop;
  };

  return <div className="splitter" role="separator" aria-orientation="vertical" onMouseDown={onMouseDown} />;
}
